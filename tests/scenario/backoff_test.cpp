// Scenarios of the pause before trying again: a server busy twice that says when to come back,
// a dropped connection tried again after the doubled pause, a stop during a pause, and the
// answers that are still not tried again.
#include <thread>

#include "config/fetch_options.h"
#include "scenario/fetch_scenario.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

class BackoffScenario : public FetchScenario {
 protected:
  // Waits until the log holds text; false after timeoutMs.
  bool waitForLog(const std::string& text, int timeoutMs = 10000) const {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (logHas(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// What a stop may take to end a pause: far below the pauses here.
constexpr uint64_t kStopSeenMs = 1000;

std::string busy(const char* retryAfter) {
  std::vector<std::string> headers;
  if (retryAfter) headers.push_back(std::string("Retry-After: ") + retryAfter);
  return responseWithBody("HTTP/1.1 503 Service Unavailable", headers, "busy");
}

TEST_F(BackoffScenario, BusyTwiceThenDoneAfterRetryAfter) {
  fetchOptions.firstWait = 1;
  server.addConnection(ServerScript().respond(busy("1")));
  server.addConnection(ServerScript().respond(busy("1")));
  server.addConnection(ServerScript().respond(okResponse("third time")));
  addEntry(url("/a.txt"));
  startRun();
  const uint64_t ms = msUntilEnded();
  finishRun();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "a.txt"), "third time");
  EXPECT_EQ(server.requestCount(), 3);
  // Two pauses of 1 s, and not the doubled ones.
  EXPECT_GE(ms, 2000u);
  EXPECT_LT(ms, 3500u);
  EXPECT_TRUE(logHas("Wait 1000 ms before attempt 2 (Retry-After of the server)."));
  EXPECT_TRUE(logHas("Wait 1000 ms before attempt 3 (Retry-After of the server)."));
}

TEST_F(BackoffScenario, DroppedConnectionTriedAgainAfterThePause) {
  fetchOptions.firstWait = 1;
  fetchOptions.retryCount = 2;
  server.addConnection(ServerScript().expectRequest().close());
  server.addConnection(ServerScript().respond(okResponse("second time")));
  addEntry(url("/b.txt"));
  startRun();
  const uint64_t ms = msUntilEnded();
  finishRun();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(server.requestCount(), 2);
  // 1 s with its spread of +-20 %.
  EXPECT_GE(ms, 800u);
  EXPECT_LT(ms, 2500u);
  EXPECT_EQ(logCount("ms before attempt 2 (back-off)."), 1u);
}

TEST_F(BackoffScenario, StopEndsThePauseAtOnce) {
  fetchOptions.firstWait = 1;
  server.addConnection(ServerScript().respond(busy("100")));
  addEntry(url("/c.txt"));
  startRun();
  ASSERT_TRUE(waitForLog("Wait 100000 ms before attempt 2 (Retry-After of the server)."));
  runState.stopRequested = 1;
  EXPECT_LT(msUntilEnded(), kStopSeenMs);
  finishRun();
  EXPECT_EQ(server.requestCount(), 1);
  EXPECT_EQ(result(0), Refused);
}

TEST_F(BackoffScenario, AnswersStillNotTriedAgain) {
  struct Row {
    const char* name;
    uint32_t firstWait;
    std::string answer;
  };
  const Row rows[] = {
      {"no pause wanted: a busy server is refused as before", 0, busy("1")},
      {"busy without Retry-After: refused at once", 1, busy(nullptr)},
      {"Retry-After on a 404: refused at once", 1,
       responseWithBody("HTTP/1.1 404 Not Found", {"Retry-After: 1"}, "gone")},
  };
  int connections = 0;
  for (const Row& row : rows) {
    fetchOptions.firstWait = row.firstWait;
    server.addConnection(ServerScript().respond(row.answer));
    ++connections;
    resetUriList(uriList);  // a run of its own for each answer
    addEntry(url("/d.txt"));
    startRun();
    const uint64_t ms = msUntilEnded();
    finishRun();
    EXPECT_EQ(result(0), Refused) << row.name;
    EXPECT_EQ(server.requestCount(), connections) << row.name;
    EXPECT_LT(ms, 1000u) << row.name;
  }
  EXPECT_FALSE(logHas("before attempt"));
}

}  // namespace
