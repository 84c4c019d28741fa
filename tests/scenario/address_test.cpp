// Scenarios of a host's addresses: URIs with an IPv6 literal fetched from a server on ::1
// (the request bytes, the Host header, a proxy on ::1, CONNECT to an IPv6 literal), a name
// whose table entry gives IPv6, and a name with several addresses of which the first
// refuses or never answers.
#include "scenario/fetch_scenario.h"

#include "config/fetch_options.h"
#include "net/connect_race.h"
#include "net/connection.h"
#include "net/tls_api.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

const char kAgentLines[] = "User-Agent: Korvane/1.1 is not KorVANE (Win32)\r\nAccept: */*\r\nAccept-Language: *\r\n";

// A scriptable server on ::1 beside the fixture's one on 127.0.0.1.
class Ipv6Scenario : public FetchScenario {
 protected:
  void SetUp() override {
    FetchScenario::SetUp();
    // Wine and some containers have no IPv6 loopback; nothing here can run without it.
    if (!v6.start("::1")) GTEST_SKIP() << "no IPv6 loopback (::1) on this system";
  }
  HttpTestServer v6;
};

TEST_F(Ipv6Scenario, ListOfLiteralUrisIsByteExact) {
  v6.addConnection(ServerScript().respond(okResponse("one")).respond(okResponse("two")));
  addEntry(v6.url("/d/1.txt"));
  addEntry(v6.url("/2.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(readFile(folder / "1.txt"), "one");
  EXPECT_EQ(readFile(folder / "2.txt"), "two");
  ASSERT_EQ(v6.connectionCount(), 1);  // kept for the second entry
  const std::string host = "Host: " + v6.authority() + "\r\n";
  EXPECT_EQ(v6.request(0), "GET /d/1.txt HTTP/1.1\r\n" + host + kAgentLines + "\r\n");
  EXPECT_EQ(v6.request(1), "GET /2.txt HTTP/1.1\r\n" + host + "Connection: close\r\n" + kAgentLines + "\r\n");
  EXPECT_TRUE(logHas("Get host address ::1 by [::1]."));
  EXPECT_TRUE(logHas("Connect to " + v6.authority() + "."));
  EXPECT_FALSE(logHas("WSAAsyncGetHostByName"));  // a literal is never looked up
  EXPECT_EQ(server.connectionCount(), 0);
}

// A relative redirect on the literal's server keeps the brackets.
TEST_F(Ipv6Scenario, RedirectOnTheLiteralKeepsItsBrackets) {
  v6.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: /b/new.txt"}, "")));
  v6.addConnection(ServerScript().respond(okResponse("moved")));
  addEntry(v6.url("/a/old.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "new.txt"), "moved");
  ASSERT_EQ(v6.requestCount(), 2);
  EXPECT_EQ(v6.request(1).rfind("GET /b/new.txt HTTP/1.1\r\nHost: " + v6.authority() + "\r\n", 0), 0u);
}

TEST_F(Ipv6Scenario, ProxyOnIpv6) {
  copyText(fetchOptions.proxy, ("http://" + v6.authority()).c_str());
  v6.addConnection(ServerScript().respond(okResponse("via six")));
  addEntry("http://origin.example/p.txt");
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "p.txt"), "via six");
  EXPECT_EQ(v6.request(0).rfind("GET http://origin.example/p.txt HTTP/1.1\r\nHost: origin.example\r\n", 0), 0u);
  EXPECT_TRUE(logHas("Connect to [::1]:" + std::to_string(v6.port()) + "."));
}

// An https entry on an IPv6 literal through a plain proxy on ::1: the tunnel names the
// literal in brackets (the stand-in then speaks no TLS, so the handshake fails).
TEST_F(Ipv6Scenario, ConnectToAnIpv6Literal) {
  const bool tls = bindTls();
  releaseTls();
  if (!tls) GTEST_SKIP() << "no TLS library";
  copyText(fetchOptions.proxy, ("http://" + v6.authority()).c_str());
  fetchOptions.retryCount = 1;
  v6.addConnection(ServerScript().expectRequest().send("HTTP/1.1 200 Connection established\r\n\r\n"));
  addEntry("https://[::1]:8443/a.bin");
  addEntry("https://[2001:db8::5]/b.bin");
  v6.addConnection(ServerScript().expectRequest().close());
  runFetch();
  ASSERT_EQ(v6.requestCount(), 2);
  EXPECT_EQ(v6.request(0).rfind("CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\n", 0), 0u);
  EXPECT_EQ(v6.request(1).rfind("CONNECT [2001:db8::5]:443 HTTP/1.0\r\nHost: [2001:db8::5]\r\n", 0), 0u);
  EXPECT_TRUE(logHas("API SSL_connect() failed("));
  EXPECT_EQ(result(0), OtherError);
}

TEST_F(Ipv6Scenario, TableEntryGivesAnIpv6Address) {
  writeSettings("[DNS0]\nsix.test= ::1 \n");
  v6.addConnection(ServerScript().respond(okResponse("6")));
  addEntry("http://six.test:" + std::to_string(v6.port()) + "/s.txt");
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(logHas("Get host address ::1 by six.test with DNS0."));
  EXPECT_EQ(v6.request(0).rfind("GET /s.txt HTTP/1.1\r\nHost: six.test:" + std::to_string(v6.port()) + "\r\n", 0), 0u);
}

// Both families for one name, the server on IPv4 only: IPv6 is tried first, refuses, and
// IPv4 answers.
TEST_F(Ipv6Scenario, BothFamiliesIpv6TriedFirst) {
  HttpTestServer four;
  // The same port on 127.0.0.1, where the fixture's server does not listen.
  v6.stop();
  ASSERT_EQ(four.start("127.0.0.1", v6.port()), 1);
  writeSettings("[DNS0]\ndual.test=127.0.0.1, ::1\n");
  four.addConnection(ServerScript().respond(okResponse("4")));
  const std::string port = std::to_string(four.port());
  addEntry("http://dual.test:" + port + "/d.txt");
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(logHas("Get host address 127.0.0.1, ::1 by dual.test with DNS0."));
  const std::string text = logText();
  const size_t six = text.find("Try [::1]:" + port + ".");
  const size_t refused = text.find("Connect to [::1]:" + port + " failed(");
  const size_t fourTried = text.find("Try 127.0.0.1:" + port + ".");
  ASSERT_NE(six, std::string::npos) << text;
  ASSERT_NE(refused, std::string::npos) << text;
  ASSERT_NE(fourTried, std::string::npos) << text;
  EXPECT_LT(six, refused);
  EXPECT_LT(refused, fourTried);
  EXPECT_TRUE(logHas("Connected to 127.0.0.1:" + port + "."));
  EXPECT_TRUE(logHas("Connect to dual.test:" + port + "."));
}

class AddressScenario : public FetchScenario {};

struct FallbackCase {
  const char* name;
  const char* addresses;  // the DNS0 entry of the name
  int32_t result;
  std::vector<std::string> lines;  // '@' stands for the port
};

class AddressFallback : public FetchScenario, public testing::WithParamInterface<FallbackCase> {};

std::string withPort(std::string text, uint16_t port) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
    text.replace(at, 1, std::to_string(port));
  return text;
}

// A name with several addresses, the server on 127.0.0.1 only (127.0.0.3 and 127.0.0.4
// refuse at once): fetched when one of them answers, 接続失敗 only when none does, and
// every address tried named in the log.
TEST_P(AddressFallback, EveryAddressIsTried) {
  const FallbackCase& c = GetParam();
  fetchOptions.retryCount = 1;
  writeSettings(std::string("[DNS0]\nmany.test=") + c.addresses + "\n");
  server.setRepeatScript(ServerScript().respond(okResponse("x")));
  addEntry("http://many.test:" + std::to_string(server.port()) + "/m.txt");
  runFetch();
  EXPECT_EQ(result(0), c.result);
  for (const std::string& line : c.lines) EXPECT_TRUE(logHas(withPort(line, server.port()))) << line << logText();
  EXPECT_EQ(server.connectionCount(), c.result == Done ? 1 : 0);
  // Only a host none of whose addresses answered gets the line of a failed connect.
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(c.result == ConnectFailed, logHas("API connect(many.test:" + port + ") failed(") ||
                                           logHas("API WSAAsyncSelect(FD_CONNECT) many.test failed("));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressFallback,
    testing::Values(FallbackCase{"RefusingFirstThenAnswering",
                                 "127.0.0.3, 127.0.0.1",
                                 Done,
                                 {"Get host address 127.0.0.3, 127.0.0.1 by many.test with DNS0.", "Try 127.0.0.3:@.",
                                  "Connect to 127.0.0.3:@ failed(", "Try 127.0.0.1:@.", "Connected to 127.0.0.1:@.",
                                  "Connect to many.test:@."}},
                    FallbackCase{"NotAnAddressIsPassedOver",
                                 "nowhere, 127.0.0.1",
                                 Done,
                                 {"Get host address 127.0.0.1 by many.test with DNS0.", "Connect to many.test:@."}},
                    FallbackCase{"NoneAnswers",
                                 "127.0.0.3,127.0.0.4",
                                 ConnectFailed,
                                 {"Connect to 127.0.0.3:@ failed(", "Connect to 127.0.0.4:@ failed("}}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// The first address neither answers nor refuses (its listener's queue is full): the second
// begins after its head start and wins; the first is closed.
TEST_F(AddressScenario, SilentFirstAddressGivesWayAfterItsHeadStart) {
  const uint16_t port = stalledListenerPort();
  HttpTestServer second;
  ASSERT_EQ(second.start("127.0.0.2", port), 1);
  second.addConnection(ServerScript().respond(okResponse("2")));
  writeSettings("[DNS0]\nslow.test=127.0.0.1, 127.0.0.2\n");
  addEntry("http://slow.test:" + std::to_string(port) + "/s.txt");
  const uint64_t start = tickMs();
  runFetch();
  EXPECT_GE(tickMs() - start, uint64_t(kConnectHeadStartMs));
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "s.txt"), "2");
  const std::string p = std::to_string(port);
  EXPECT_TRUE(logHas("Try 127.0.0.1:" + p + "."));
  EXPECT_TRUE(logHas("Try 127.0.0.2:" + p + "."));
  EXPECT_TRUE(logHas("Connected to 127.0.0.2:" + p + "."));
  EXPECT_FALSE(logHas("failed")) << logText();
}

}  // namespace
