// Scenarios of the transport: a connection kept for the next entry of the same host and
// closed for another, the DNS0 and DNS1 tables, failing lookups and connects, the wait limit
// and stops during a connect and during a body.
#include "scenario/fetch_scenario.h"

#include <algorithm>

#include "config/fetch_options.h"
#include "text/text.h"
#include "net/connection.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

class TransportScenario : public FetchScenario {};

// How long a stop may take to end the run: far below any wait limit, so only the stop can
// have ended it.
constexpr uint64_t kStopSeenMs = 1000;

TEST_F(TransportScenario, OtherHostGetsItsOwnConnection) {
  HttpTestServer& other = otherServer();
  server.addConnection(ServerScript().respond(okResponse("1")));
  other.addConnection(ServerScript().respond(okResponse("2")));
  addEntry(url("/1.txt"));
  addEntry(other.url("/2.txt"));
  runFetch();
  EXPECT_NE(server.request(0).find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_TRUE(logHas("Close connection to 127.0.0.1."));
  EXPECT_EQ(other.connectionCount(), 1);
  EXPECT_EQ(result(1), Done);
}

struct HostChangeCase {
  const char* name;
  bool viaProxy;  // the test server stands in for a plain proxy; the origins are made up
  const char* closedHost;
};

class HostChange : public FetchScenario, public testing::WithParamInterface<HostChangeCase> {};

// The kept connection is closed when the entry after it turns out to be on another origin
// host (here the entry it was kept for is ignored while the run goes on), also when both go
// through the same proxy.
TEST_P(HostChange, ClosesTheKeptConnection) {
  const HostChangeCase& c = GetParam();
  HttpTestServer& second = c.viaProxy ? server : otherServer();
  if (c.viaProxy) copyText(fetchOptions.proxy, url("").c_str());
  server.addConnection(ServerScript().respond(okResponse("1")));
  second.addConnection(ServerScript().respond(okResponse("3")));
  addEntry(c.viaProxy ? "http://one.example/1.txt" : url("/1.txt"));
  addEntry(c.viaProxy ? "http://one.example/2.txt" : url("/2.txt"));
  addEntry(c.viaProxy ? "http://two.example/3.txt" : second.url("/3.txt"));
  frontRecord().onBegun = [this](int index) {
    if (index == 0) setResult(1, Ignored);
  };
  runFetch();
  EXPECT_EQ(server.request(0).find("Connection:"), std::string::npos);  // kept for entry 1
  EXPECT_TRUE(logHas(std::string("Close previous connection to ") + c.closedHost + "."));
  EXPECT_EQ(result(1), Ignored);
  EXPECT_EQ(result(2), Done);
  EXPECT_EQ(server.connectionCount(), c.viaProxy ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostChange,
                         testing::Values(HostChangeCase{"Direct", false, "127.0.0.1"},
                                         HostChangeCase{"ThroughAProxy", true, "one.example"}),
                         [](const testing::TestParamInfo<HostChangeCase>& info) { return std::string(info.param.name); });

// The entry after a kept connection turns out to be on the same host but another port (the
// entry the connection was kept for is ignored while the run goes on): it gets a connection
// of its own, never the kept one.
TEST_F(TransportScenario, KeptConnectionIsNotUsedForAnotherPort) {
  HttpTestServer otherPort;
  ASSERT_EQ(otherPort.start("127.0.0.1"), 1);
  server.addConnection(ServerScript().respond(okResponse("1")));
  otherPort.addConnection(ServerScript().respond(okResponse("3")));
  addEntry(url("/1.txt"));
  addEntry(url("/2.txt"));
  addEntry(otherPort.url("/3.txt"));
  frontRecord().onBegun = [this](int index) {
    if (index == 0) setResult(1, Ignored);
  };
  runFetch();
  EXPECT_EQ(result(2), Done);
  EXPECT_EQ(otherPort.connectionCount(), 1);
  EXPECT_EQ(otherPort.request(0).rfind("GET /3.txt HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(server.requestCount(), 1);  // nothing of entry 2 went over the kept connection
}

TEST_F(TransportScenario, EmptyBodyKeepsTheConnectionForTheNextEntry) {
  server.addConnection(ServerScript().respond(okResponse("")).respond(okResponse("2")));
  addEntry(url("/1.txt"));
  addEntry(url("/2.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(server.connectionCount(), 1);
}

struct ServerCloseCase {
  const char* name;
  ServerScript first;    // the kept connection's script after its first response
  bool waitForTheClose;  // the close is seen before the next entry begins
};

class KeptConnectionClosedByTheServer : public FetchScenario, public testing::WithParamInterface<ServerCloseCase> {};

// The server ends a kept connection on its own: while it is idle (seen before the next
// request), or as the next request arrives (seen at the first read). Either way the next
// entry is fetched on a new connection, with one attempt and no error line.
TEST_P(KeptConnectionClosedByTheServer, CostsTheNextEntryNothing) {
  const ServerCloseCase& c = GetParam();
  fetchOptions.retryCount = 1;
  ServerScript first = ServerScript().respond(okResponse("1"));
  for (const ServerStep& step : c.first.steps()) first.steps().push_back(step);
  server.addConnection(first);
  server.addConnection(ServerScript().respond(okResponse("2")));
  addEntry(url("/1.txt"));
  addEntry(url("/2.txt"));
  if (c.waitForTheClose)
    frontRecord().onBegun = [this](int index) {
      if (index == 1) server.waitForFinished(1, 5000);
    };
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(readFile(folder / "2.txt"), "2");
  EXPECT_EQ(server.connectionCount(), 2);
  EXPECT_EQ(server.connection(1).requests.size(), 1u);
  EXPECT_FALSE(logHas(" !")) << logText();
  EXPECT_FALSE(logHas("failed")) << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Closes, KeptConnectionClosedByTheServer,
    testing::Values(ServerCloseCase{"WhileIdle", ServerScript().close(), true},
                    ServerCloseCase{"AtTheNextRequest", ServerScript().expectRequest().close(), false},
                    ServerCloseCase{"ResetAtTheNextRequest", ServerScript().expectRequest().reset(), false}),
    [](const testing::TestParamInfo<ServerCloseCase>& info) { return std::string(info.param.name); });

// A failure after the answer has begun on a kept connection is a failure like any other.
TEST_F(TransportScenario, KeptConnectionCutInTheAnswerCostsAnAttempt) {
  fetchOptions.retryCount = 1;
  server.addConnection(ServerScript().respond(okResponse("1")).expectRequest().send("HTTP/1.1 200").close());
  addEntry(url("/1.txt"));
  addEntry(url("/2.txt"));
  runFetch();
  EXPECT_EQ(result(1), OtherError);
  EXPECT_EQ(server.connectionCount(), 1);
}

// A stop while an entry runs on a kept connection: the run ends with the connection closed.
TEST_F(TransportScenario, StopOnAKeptConnectionClosesIt) {
  server.addConnection(ServerScript()
                           .respond(okResponse("1"))
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 100000"}) + std::string(1000, 'p'))
                           .stall());
  addEntry(url("/1.txt"));
  addEntry(url("/big.bin"));
  addEntry(url("/3.txt"));
  startRun();
  ASSERT_TRUE(waitForEvent("progress:1"));
  runState.stopRequested = 1;
  finishRun();
  EXPECT_EQ(result(1), Suspended);
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_TRUE(server.waitForFinished(1, 5000));
  EXPECT_TRUE(server.connection(0).peerClosed);
  EXPECT_TRUE(logHas("Close connection to 127.0.0.1."));
}

TEST_F(TransportScenario, NoAttemptsSettlesEveryEntryUnfetched) {
  fetchOptions.retryCount = 0;
  addEntry(url("/1.txt"));
  addEntry(url("/2.txt"));
  runFetch();
  EXPECT_EQ(result(0), None);
  EXPECT_EQ(result(1), None);
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(TransportScenario, HostsDifferingInCaseShareTheConnection) {
  writeSettings("[DNS0]\nkorvane.test=127.0.0.1\n");
  server.addConnection(ServerScript().respond(okResponse("1")).respond(okResponse("2")));
  const std::string port = std::to_string(server.port());
  addEntry("http://korvane.test:" + port + "/1.txt");
  addEntry("http://KORVANE.Test:" + port + "/2.txt");
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(logCount("Create local socket."), 1u);
  EXPECT_EQ(logCount("Connect to "), 1u);
  EXPECT_FALSE(logHas("Close previous"));
}

struct TableCase {
  const char* name;
  const char* settings;
  int32_t result;
  std::vector<std::string> logLines;
  std::vector<std::string> absentLines;
};

class HostTables : public FetchScenario, public testing::WithParamInterface<TableCase> {};

TEST_P(HostTables, StandInForTheLookup) {
  const TableCase& c = GetParam();
  writeSettings(c.settings);
  server.setRepeatScript(ServerScript().respond(okResponse("x")));
  addEntry("http://korvane.invalid:" + std::to_string(server.port()) + "/t.txt");
  runFetch();
  EXPECT_EQ(result(0), c.result);
  for (const std::string& line : c.logLines) EXPECT_TRUE(logHas(line)) << line;
  for (const std::string& line : c.absentLines) EXPECT_FALSE(logHas(line)) << line;
  if (c.result != Done) {
    EXPECT_EQ(server.connectionCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HostTables,
    testing::Values(
        TableCase{"Dns0", "[DNS0]\nkorvane.invalid=127.0.0.1\n", Done,
                  {"Get host address 127.0.0.1 by korvane.invalid with DNS0."}, {"WSAAsyncGetHostByName"}},
        TableCase{"Dns0NumbersModulo256", "[dns0]\nKorvane.Invalid = 383.256.0.257\n", Done,
                  {"Get host address 127.0.0.1 by korvane.invalid with DNS0."}, {}},
        TableCase{"Dns0FirstByteZeroIsNoEntry", "[DNS0]\nkorvane.invalid=0.1.2.3\n[DNS1]\nkorvane.invalid=127.0.0.1\n",
                  Done, {"API WSAAsyncGetHostByName(korvane.invalid) failed(", "with DNS1."}, {"with DNS0."}},
        TableCase{"Dns1AfterAFailedLookup", "[DNS1]\nkorvane.invalid=127.0.0.1\n", Done,
                  {"Get host address 127.0.0.1 by korvane.invalid with DNS1."}, {}},
        TableCase{"NotAnAddressIsNoEntry", "[DNS0]\nkorvane.invalid=localhost\n[DNS1]\nkorvane.invalid=1.2.3\n",
                  UnknownServer, {"API WSAAsyncGetHostByName(korvane.invalid) failed("}, {"Connect to"}},
        TableCase{"UnknownHost", "", UnknownServer, {"API WSAAsyncGetHostByName(korvane.invalid) failed("},
                  {"Connect to"}}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST_F(TransportScenario, RefusedConnectFailsEveryAttempt) {
  uint16_t closedPort = 0;
  {
    HttpTestServer gone;
    ASSERT_EQ(gone.start(), 1);
    closedPort = gone.port();
  }
  addEntry("http://127.0.0.1:" + std::to_string(closedPort) + "/x.txt");
  runFetch();
  EXPECT_EQ(result(0), ConnectFailed);
  EXPECT_EQ(logCount("Create local socket."), 3u);
  EXPECT_FALSE(logHas("Connect to "));
}

// The one scenario of the real 30-second limit.
TEST_F(TransportScenario, SilentServerRunsOutTheFullWaitLimit) {
  netTimeoutMs = kNetTimeoutMs;
  fetchOptions.retryCount = 1;
  server.addConnection(ServerScript().expectRequest().stall());
  addEntry(url("/silent.txt"));
  const uint64_t start = tickMs();
  runFetch();
  EXPECT_GE(tickMs() - start, kNetTimeoutMs);
  EXPECT_EQ(result(0), Timeout);
  EXPECT_TRUE(logHas("Timeout for receive reponse from 127.0.0.1 !"));
  const std::vector<std::string> seen = events();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "timeout"), seen.end());
}

TEST_F(TransportScenario, TimeoutOnceThenSuccessIsDone) {
  netTimeoutMs = 200;
  server.addConnection(ServerScript().expectRequest().stall());
  server.addConnection(ServerScript().respond(okResponse("second time")));
  addEntry(url("/x.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "x.txt"), "second time");
  EXPECT_EQ(logCount("Timeout for receive reponse from 127.0.0.1 !"), 1u);
}

TEST_F(TransportScenario, StopDuringConnectCancels) {
  addEntry("http://127.0.0.1:" + std::to_string(stalledListenerPort()) + "/x.txt");
  startRun();
  ASSERT_TRUE(waitForStatus("Get host address 127.0.0.1 by 127.0.0.1."));
  runState.stopRequested = 1;
  EXPECT_LT(msUntilEnded(), kStopSeenMs);
  finishRun();
  EXPECT_EQ(result(0), Cancelled);
  EXPECT_FALSE(logHas("Connect to "));
}

TEST_F(TransportScenario, StopDuringBodyKeepsThePartialFile) {
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 100000"}) + std::string(1000, 'p'))
                           .stall());
  addEntry(url("/big.bin"));
  startRun();
  ASSERT_TRUE(waitForEvent("progress:0"));
  runState.stopRequested = 1;
  EXPECT_LT(msUntilEnded(), kStopSeenMs);
  finishRun();
  EXPECT_EQ(result(0), Suspended);
  EXPECT_EQ(readFile(folder / "big.bin.Get"), std::string(1000, 'p'));
  EXPECT_EQ(server.connectionCount(), 1);
}

}  // namespace
