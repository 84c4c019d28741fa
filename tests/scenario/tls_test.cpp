// https scenarios of the worker against the scriptable server: no TLS library, a server that
// never answers the handshake (one time-out after the limit), a stop during the handshake,
// and the CONNECT tunnel through the server standing in for a plain proxy.
#include "scenario/fetch_scenario.h"

#include <string>

#include "config/fetch_options.h"
#include "net/connection.h"
#include "net/tls_api.h"
#include "platform/tls_library.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

const TlsLibraryName kNoLibrary[] = {{"no-such-crypto-library", "no-such-ssl-library", 3}};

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

// The build's own library names on a machine without OpenSSL (the Windows build under Wine).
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

}  // namespace
