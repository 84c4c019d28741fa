// https scenarios of the worker against the scriptable server: no TLS library, a server that
// never answers the handshake (one time-out after the limit), a stop during the handshake,
// and the CONNECT tunnel through the server standing in for a plain proxy.
#include "scenario/fetch_scenario.h"

#include <ostream>
#include <string>

#include "config/fetch_options.h"
#include "net/connection.h"
#include "net/tls_api.h"
#include "platform/dynlib.h"
#include "platform/tls_library.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

#ifndef KORVANE_FAKE_TLS_DIR
#define KORVANE_FAKE_TLS_DIR ""
#endif

const TlsLibraryName kNoLibrary[] = {{"no-such-crypto-library", "no-such-ssl-library", 3}};
const std::string kFakeCrypto = std::string(KORVANE_FAKE_TLS_DIR) + "/fake_crypto_handshake.so";
const std::string kFakeSsl = std::string(KORVANE_FAKE_TLS_DIR) + "/fake_ssl_handshake.so";
const TlsLibraryName kFakeHandshake[] = {{kFakeCrypto.c_str(), kFakeSsl.c_str(), 3}};

// The stand-in pair that plays handshakes (built with the Linux tests), held loaded for the
// test so that what it is told to do outlasts the run's own loading and release.
class FakeHandshake {
 public:
  FakeHandshake() : ssl_(*KORVANE_FAKE_TLS_DIR ? loadLibrary(kFakeSsl.c_str()) : nullptr) {}
  ~FakeHandshake() {
    if (ssl_) freeLibrary(ssl_);
  }
  bool available() const { return ssl_ != nullptr; }
  void set(int result, int error, int certificate, long verify, int finished) {
    *static_cast<int*>(findSymbol(ssl_, "fake_handshake_result")) = result;
    *static_cast<int*>(findSymbol(ssl_, "fake_handshake_error")) = error;
    *static_cast<int*>(findSymbol(ssl_, "fake_handshake_certificate")) = certificate;
    *static_cast<long*>(findSymbol(ssl_, "fake_handshake_verify")) = verify;
    *static_cast<int*>(findSymbol(ssl_, "fake_handshake_finished")) = finished;
    setTlsLibraryPairs(kFakeHandshake, 1);
  }

 private:
  LibHandle ssl_;
};

// Whether this machine has a TLS library the build's own names find.
bool tlsAvailable() {
  const bool bound = bindTls();
  releaseTls();
  return bound;
}

class TlsScenario : public FetchScenario {
 protected:
  void TearDown() override {
    FetchScenario::TearDown();
    setTlsLibraryPairs(nullptr, 0);
  }
  std::string httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  void useProxy() { copyText(fetchOptions.proxy, ("http://127.0.0.1:" + std::to_string(server.port())).c_str()); }
};

TEST_F(TlsScenario, WithoutTlsLibraryHttpsEndsAsOtherError) {
  setTlsLibraryPairs(kNoLibrary, 1);
  fetchOptions.retryCount = 1;
  addEntry(httpsUrl("/a.bin"));
  runFetch();
  EXPECT_EQ(OtherError, result(0));
  EXPECT_TRUE(logHas("SSL context for https could not make !"));
  EXPECT_EQ(0, server.connectionCount());
}

// The build's own library names finding nothing: runs where no OpenSSL lies where the program
// looks (a Windows test build without the DLLs beside it; the Windows end-to-end run puts the
// program alone in a folder for the same case).
TEST_F(TlsScenario, OwnNamesFindingNothingEndHttpsAsOtherError) {
  if (tlsAvailable()) GTEST_SKIP() << "a TLS library is installed here";
  fetchOptions.retryCount = 1;
  addEntry(httpsUrl("/a.bin"));
  runFetch();
  EXPECT_EQ(OtherError, result(0));
  EXPECT_TRUE(logHas("SSL context for https could not make !"));
}

TEST_F(TlsScenario, SilentHandshakeTimesOutOnceAfterTheLimit) {
  if (!tlsAvailable()) GTEST_SKIP() << "no TLS library";
  netTimeoutMs = 400;
  fetchOptions.retryCount = 1;
  server.setRepeatScript(ServerScript().stall());
  addEntry(httpsUrl("/a.bin"));
  runFetch();
  EXPECT_EQ(Timeout, result(0));
  EXPECT_EQ(1u, logCount("Timeout for receive reponse from 127.0.0.1 !"));
  size_t notices = 0;
  for (const std::string& e : events()) notices += e == "timeout";
  EXPECT_EQ(1u, notices);
  EXPECT_FALSE(logHas("BIO_do_connect 127.0.0.1"));
  EXPECT_FALSE(existsNamed("a.bin"));
}

TEST_F(TlsScenario, StopDuringTheHandshakeEndsTheRun) {
  if (!tlsAvailable()) GTEST_SKIP() << "no TLS library";
  server.setRepeatScript(ServerScript().stall());
  addEntry(httpsUrl("/a.bin"));
  startRun();
  ASSERT_TRUE(server.waitForConnections(1, 5000));
  runState.stopRequested = 1;
  const uint64_t ms = msUntilEnded();
  finishRun();
  EXPECT_LT(ms, uint64_t(netTimeoutMs));  // the stop ended it, not the limit
  EXPECT_EQ(Cancelled, result(0));
  EXPECT_FALSE(logHas("Timeout for"));
}

// The 200 answer arrives in two pieces: the tunnel opens and the handshake starts on it
// (and fails, since the stand-in speaks no TLS).
TEST_F(TlsScenario, TunnelOpensOnAnAnswerInTwoPieces) {
  if (!tlsAvailable()) GTEST_SKIP() << "no TLS library";
  useProxy();
  fetchOptions.retryCount = 1;
  server.addConnection(
      ServerScript().expectRequest().send("HTTP/1.1 200 Connection").pause(200).send(" established\r\n\r\n"));
  addEntry("https://origin.example/a.bin");
  runFetch();
  EXPECT_EQ(OtherError, result(0));
  ASSERT_GE(server.requestCount(), 1);
  EXPECT_EQ(0u, server.request(0).rfind("CONNECT origin.example:443 HTTP/1.0\r\nHost: origin.example\r\n", 0));
  EXPECT_FALSE(logHas("Proxy response header doesn't terminate !"));
  EXPECT_TRUE(logHas("API SSL_connect() failed("));
}

TEST_F(TlsScenario, ProxyClosingWithoutAnswerDoesNotTerminate) {
  if (!tlsAvailable()) GTEST_SKIP() << "no TLS library";
  useProxy();
  fetchOptions.retryCount = 1;
  server.addConnection(ServerScript().expectRequest().close());
  addEntry("https://origin.example:8443/a.bin");
  runFetch();
  EXPECT_EQ(OtherError, result(0));
  EXPECT_TRUE(logHas("Proxy response header doesn't terminate !"));
  EXPECT_EQ(0u, server.request(0).rfind("CONNECT origin.example:8443 HTTP/1.0\r\n", 0));
}

struct HandshakeCase {
  const char* name;
  int result, error, certificate;  // SSL_connect's result, SSL_get_error's answer, a certificate shown
  long verify;                     // the verification result
  int finished;                    // SSL_is_init_finished
  const char* reason;              // of "Certificate of 127.0.0.1 not verified: %s"; null: no such line
  int connections;                 // attempts made of three
};

void PrintTo(const HandshakeCase& c, std::ostream* out) { *out << c.name; }

class Handshake : public TlsScenario, public testing::WithParamInterface<HandshakeCase> {};

// A handshake counts only when it finished with a verified certificate; a certificate that
// is refused (or missing) ends the entry at once, other failures keep their attempts.
TEST_P(Handshake, CountsOnlyWhenFinishedWithAVerifiedCertificate) {
  const HandshakeCase& c = GetParam();
  FakeHandshake fake;
  if (!fake.available()) GTEST_SKIP() << "the stand-in libraries are built on Linux only";
  fake.set(c.result, c.error, c.certificate, c.verify, c.finished);
  fetchOptions.retryCount = 3;
  server.setRepeatScript(ServerScript().close());
  addEntry(httpsUrl("/a.bin"));
  runFetch();
  EXPECT_EQ(OtherError, result(0));
  EXPECT_TRUE(server.waitForConnections(c.connections, 5000));
  EXPECT_EQ(c.connections, server.connectionCount());
  if (c.reason)
    EXPECT_EQ(size_t(c.connections), logCount(std::string("Certificate of 127.0.0.1 not verified: ") + c.reason));
  else
    EXPECT_FALSE(logHas("not verified"));
  EXPECT_FALSE(logHas("BIO_do_connect 127.0.0.1"));
  EXPECT_FALSE(existsNamed("a.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Handshake,
    testing::Values(HandshakeCase{"NoCertificate", 1, 0, 0, 0, 1, "the server presented no certificate", 1},
                    HandshakeCase{"NoErrorWithoutFinishing", 0, 0, 1, 0, 1, "the handshake did not finish", 3},
                    HandshakeCase{"LibraryNotFinished", 1, 0, 1, 0, 0, "the handshake did not finish", 3},
                    HandshakeCase{"RefusedAfterFinishing", 1, 0, 1, 18, 1, "self-signed certificate", 1},
                    HandshakeCase{"RefusedDuringTheHandshake", -1, 1, 1, 18, 1, "self-signed certificate", 1},
                    HandshakeCase{"OtherFailure", -1, 5, 1, 0, 1, nullptr, 3}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.name); });

// A proxy that refuses the tunnel with 4xx refuses it on every attempt; a 5xx may pass.
TEST_F(TlsScenario, TunnelRefusedWith4xxIsNotTriedAgain) {
  FakeHandshake fake;
  if (!fake.available()) GTEST_SKIP() << "the stand-in libraries are built on Linux only";
  fake.set(1, 0, 1, 0, 1);
  useProxy();
  fetchOptions.retryCount = 3;
  const std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
  server.setRepeatScript(ServerScript().expectRequest().send(refusal).close());
  addEntry("https://origin.example/a.bin");
  runFetch();
  EXPECT_EQ(OtherError, result(0));
  EXPECT_EQ(1, server.connectionCount());
  EXPECT_EQ(1u, logCount("Proxy response not 200 !"));

  server.setRepeatScript(ServerScript().expectRequest().send("HTTP/1.1 502 Bad Gateway\r\n\r\n").close());
  setResult(0, Ignored);
  addEntry("https://origin.example/b.bin");
  runFetch();
  EXPECT_EQ(OtherError, result(1));
  EXPECT_TRUE(server.waitForConnections(4, 5000));
  EXPECT_EQ(4, server.connectionCount());
  EXPECT_EQ(4u, logCount("Proxy response not 200 !"));
}

}  // namespace
