// The CONNECT tunnel against the scriptable test server standing in for an http proxy: the
// exact request, answers in pieces, refusals, answers that never end, time-outs and stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "config/fetch_options.h"
#include "diag/log.h"
#include "front/front.h"
#include "net/connection.h"
#include "net/proxy_tunnel.h"
#include "net/timed_io.h"
#include "net/tls_api.h"
#include "platform/clock.h"
#include "support/http_test_server.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

// Drives openTunnel against a scripted local server that plays the http proxy, and checks the
// return value, the result code, the connection's broken flag and the status lines reported. The
// fixture installs a front end whose two callbacks write into the globals below, resets run state,
// options and log, then begins a run. A test scripts the server's answer, calls tunnel to connect
// and send the CONNECT, and reads back what was recorded. Because the recorders are plain
// functions, their records live outside the fixture and must be cleared before each test.
std::vector<std::string> lines;
int notices = 0;
void recordStatus(const char* text) { lines.emplace_back(text); }
void recordNotice() { ++notices; }

// Matches a part of a line, so a caller need not know what surrounds the message. It searches
// whatever was recorded since the last clear, which is why the loops over cases clear first:
// several cases expect the same text.
bool logged(const std::string& part) {
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// No TLS library in these runs: the tunnel is tested on its own.
const TlsLibraryName kNoLibrary[] = {{"no-such-crypto-library", "no-such-ssl-library", 3}};

// Compared byte for byte. Port 443 appears in the CONNECT line but not in Host; for a target on
// port 8443 the log test below expects it in both.
const char kConnectRequest[] =
    "CONNECT origin.example:443 HTTP/1.0\r\nHost: origin.example\r\nContent-Length: 0\r\n"
    "User-Agent: Korvane/1.1 is not KorVANE (Win32)\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n";

class ProxyTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetFetchOptions();
    resetLog();
    // Set here and again in TearDown, since a test may shorten this global wait.
    netTimeoutMs = kNetTimeoutMs;
    lines.clear();
    notices = 0;
    front.setStatus = recordStatus;
    front.timeoutNotice = recordNotice;
    setFrontEnd(&front);
    setTlsLibraryPairs(kNoLibrary, 1);
    ASSERT_EQ(1, beginRun(conn));
  }
  void TearDown() override {
    // The server goes first, then the run ends while the front end is still installed. That
    // pointer refers to a fixture member, so it must be cleared before the fixture is destroyed.
    server.stop();
    endRun(conn);
    setTlsLibraryPairs(nullptr, 0);
    netTimeoutMs = kNetTimeoutMs;
    resetRunState();
    resetLog();
    setFrontEnd(nullptr);
  }

  // Connects to the stand-in proxy and asks it for a tunnel to target.
  int tunnel(const Peer& target, int32_t& result) { return tunnel(server, target, result); }
  // Gives -1 when the server does not start or the proxy cannot be reached, so a failed setup is
  // not mistaken for openTunnel's own 0 for a refusal.
  int tunnel(HttpTestServer& proxyServer, const Peer& target, int32_t& result) {
    if (!proxyServer.start()) return -1;
    const Peer proxy{"http", "127.0.0.1", proxyServer.port(), 0};
    if (!open(conn, proxy, nullptr, result)) return -1;
    return openTunnel(conn, target, "127.0.0.1", result);
  }

  const Peer origin{"https", "origin.example", 443, 1};
  HttpTestServer server;
  Connection conn{};
  FrontEnd front{};
};

// The first piece ends after the status line, so the blank line that closes the head arrives only
// 150 ms later. The stall keeps the connection open, so it is that blank line and not a close that
// ends the read.
TEST_F(ProxyTunnelTest, AnswerInTwoPiecesOpensTheTunnel) {
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send("HTTP/1.1 200 Connection established\r\n")
                           .pause(150)
                           .send("Proxy-Agent: test\r\n\r\n")
                           .stall(2000));
  int32_t result = None;
  EXPECT_EQ(1, tunnel(origin, result));
  EXPECT_EQ(None, result);
  EXPECT_EQ(0, conn.broken);
  ASSERT_TRUE(server.waitForRequests(1, 5000));
  EXPECT_EQ(kConnectRequest, server.request(0));
}

TEST_F(ProxyTunnelTest, HeadsAreLoggedWithTheHeaderSwitch) {
  const std::string logFolder = makeTempFolder("tunnel");
  ASSERT_FALSE(logFolder.empty());
  const std::filesystem::path logFile = pathIn(logFolder, "tunnel.log");
  copyText(fetchOptions.logPath, logFile.string().c_str());
  fetchOptions.logPathIsFile = 1;
  logSwitches.header = 1;
  copyText(fetchOptions.userAgent, "Agent/2");
  server.addConnection(ServerScript().expectRequest().send("HTTP/1.0 200 OK\r\n\r\n").stall(2000));
  int32_t result = None;
  EXPECT_EQ(1, tunnel(Peer{"https", "h.example", 8443, 0}, result));
  // Closed before the file is read back, so that the text is complete on disk.
  closeLog();
  std::ifstream in(logFile, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Windows does not remove a file that is still open this way, so the stream closes before the
  // folder goes.
  in.close();
  removeTempFolder(logFolder);
  // The log shows CR and LF as one dot each: a line end reads as two dots, the blank line after
  // the last header as four in all.
  EXPECT_NE(std::string::npos, text.find("Request proxy {CONNECT h.example:8443 HTTP/1.0..Host: h.example:8443.."
                                         "Content-Length: 0..User-Agent: Agent/2..Proxy-Connection: Keep-Alive.."
                                         "Pragma: no-cache....}"))
      << text;
  EXPECT_NE(std::string::npos, text.find("Response proxy {HTTP/1.0 200 OK....}")) << text;
}

struct RefusalCase {
  const char* what;
  std::string answer;  // sent after the request, then the proxy closes
  const char* line;
};

TEST_F(ProxyTunnelTest, RefusalsEndTheAttemptAsOtherError) {
  // "2000" and "200OK" both start with 200, so comparing three characters alone would wrongly
  // accept them. "Closed within the head" has a good status but no blank line, and is still
  // refused.
  const RefusalCase cases[] = {
      {"status 407", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
       "Proxy response not 200 !"},
      {"no status number", "HTTP/1.1\r\n\r\n", "Proxy response not 200 !"},
      {"no three-digit status", "HTTP/1.1 2000 Connection established\r\n\r\n", "Proxy response not 200 !"},
      {"a status run into its text", "HTTP/1.1 200OK\r\n\r\n", "Proxy response not 200 !"},
      {"closed without an answer", "", "Proxy response header doesn't terminate !"},
      {"closed within the head", "HTTP/1.1 200 OK\r\n", "Proxy response header doesn't terminate !"},
      {"not HTTP", "FTP/1.0 200 OK\r\n\r\n", "Proxy response header doesn't begin 'HTTP' !"},
      {"a head that fills the buffer", oversizedHead(kRequestBufferSize + 100),
       "Proxy response header doesn't terminate !"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    HttpTestServer proxyServer;
    proxyServer.addConnection(ServerScript().expectRequest().send(c.answer).close());
    int32_t result = None;
    EXPECT_EQ(0, tunnel(proxyServer, origin, result));
    EXPECT_EQ(OtherError, result);
    EXPECT_EQ(1, conn.broken);
    EXPECT_TRUE(logged(c.line));
    // conn is shared by all cases, so the attempt must end here before the next case opens it
    // again.
    endAttempt(conn, "origin.example", 1);
    EXPECT_EQ(kInvalidSocket, conn.sock);  // never kept for a later attempt
  }
}

TEST_F(ProxyTunnelTest, LineBreakInHostOrAgentIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* host;
    const char* agent;
    const char* line;
  };
  const Case cases[] = {
      {"origin.example", "Agent/2\r\nX-Injected: 1", "Refused control character in User-Agent !"},
      {"origin.example\rX-Injected: 1", "", "Refused control character in Host !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    lines.clear();
    copyText(fetchOptions.userAgent, c.agent);
    HttpTestServer proxyServer;
    // The script would grant the tunnel, so a request that slipped through would show up as a 1
    // from tunnel and in the request count.
    proxyServer.addConnection(ServerScript().expectRequest().send("HTTP/1.1 200 OK\r\n\r\n").stall(2000));
    int32_t result = None;
    EXPECT_EQ(0, tunnel(proxyServer, Peer{"https", c.host, 443, 1}, result));
    EXPECT_EQ(OtherError, result);
    EXPECT_EQ(1, conn.broken);
    EXPECT_TRUE(logged(c.line));
    endAttempt(conn, "origin.example", 1);
    EXPECT_EQ(0, proxyServer.requestCount());
    proxyServer.stop();
  }
}

TEST_F(ProxyTunnelTest, SilentProxyTimesOutOnce) {
  netTimeoutMs = 300;
  // A good status line without the closing blank line: a partial head must not count as an answer.
  // The 5000 ms stall far outlasts the 300 ms wait, so the timeout comes before any close.
  server.addConnection(ServerScript().expectRequest().send("HTTP/1.1 200 OK\r\n").stall(5000));
  int32_t result = None;
  EXPECT_EQ(0, tunnel(origin, result));
  EXPECT_EQ(Timeout, result);
  EXPECT_TRUE(logged("Timeout for receive reponse from 127.0.0.1 !"));
  EXPECT_EQ(1, notices);
}

TEST_F(ProxyTunnelTest, StopEndsTheWaitWithoutAResult) {
  server.addConnection(ServerScript().expectRequest().stall(10000));
  std::thread stopper([this] {
    // Waits until the request has arrived, so the stop falls into the wait for the answer and not
    // into connecting or sending.
    server.waitForRequests(1, 5000);
    runState.stopRequested = 1;
  });
  int32_t result = None;
  EXPECT_EQ(0, tunnel(origin, result));
  stopper.join();
  // A stop is not an error, so the result stays None, yet the half-made tunnel is marked broken.
  EXPECT_EQ(None, result);
  EXPECT_EQ(1, conn.broken);
}

}  // namespace
