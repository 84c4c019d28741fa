// The pause before trying again as tables: the doubling with its spread and limit, the
// Retry-After forms, and the wait on a stand-in clock that a stop ends at its next step.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "fetch/backoff.h"

namespace {

// The draw picks a place in the spread: 0 is its low end, half the 32-bit range leaves the pause
// unchanged, the largest value is just short of the high end.
constexpr uint32_t kLow = 0, kMiddle = 0x80000000u, kHigh = 0xFFFFFFFFu;

TEST(BackoffTest, PauseSequence) {
  struct Row {
    const char* name;
    uint32_t firstMs;
    int retry;
    uint32_t draw;
    uint32_t expected;
  };
  // Retries count from 1, and each doubles the pause: retry 6 would give 1000 * 32 = 32000, cut to
  // 30000. The limit applies before the spread and again after it: 20000 doubled is 40000, cut to
  // 30000, less 20 % is 24000. Fractions are dropped, so the high end of 1000 is 1199, not 1200.
  const Row rows[] = {
      {"the first pause as set", 1000, 1, kMiddle, 1000},
      {"doubled for the second", 1000, 2, kMiddle, 2000},
      {"and again for the third", 1000, 3, kMiddle, 4000},
      {"never above 30 s", 1000, 6, kMiddle, 30000},
      {"a retry far on does not overflow", 1000, 200, kMiddle, 30000},
      {"the spread's low end: -20 %", 1000, 1, kLow, 800},
      {"the spread's high end: just under +20 %", 1000, 1, kHigh, 1199},
      {"the spread spreads the doubled pause", 1000, 3, kLow, 3200},
      {"the spread never lifts a pause above the limit", 30000, 1, kHigh, 30000},
      {"the spread below the limit", 20000, 2, kLow, 24000},
      {"no first pause: none ever", 0, 3, kHigh, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(backoffPauseMs(row.firstMs, row.retry, row.draw), row.expected) << row.name;
}

TEST(BackoffTest, RetryAfter) {
  // The fields run year, month, weekday, day, then the time: Saturday 26 December 2026, 09:00:00.
  // The dates in the rows are measured from here.
  const SystemTime now{2026, 12, 6, 26, 9, 0, 0, 0};
  struct Row {
    const char* name;
    const char* value;
    int ok;
    uint32_t ms;
  };
  const Row rows[] = {
      {"delta-seconds", "1", 1, 1000},
      {"blanks around, the line's CR after", " 120 \r\nX: y", 1, 120000},
      {"beyond the limit: the limit", "121", 1, 120000},
      {"a huge number: the limit", "99999999999999999999999", 1, 120000},
      {"zero: at once", "0", 1, 0},
      {"an HTTP date 10 s ahead", "Sat, 26 Dec 2026 09:00:10 GMT", 1, 10000},
      {"an RFC 850 date 90 s ahead", "Saturday, 26-Dec-2026 09:01:30 GMT", 1, 90000},
      {"a date an hour ahead: the limit", "Sat, 26 Dec 2026 10:00:00 GMT", 1, 120000},
      {"a date gone by: at once", "Fri, 25 Dec 2026 09:00:00 GMT", 1, 0},
      {"a fraction is no delta", "1.5", 0, 0},
      {"a sign is no delta", "-1", 0, 0},
      {"empty", "", 0, 0},
      {"a word", "soon", 0, 0},
      {"an impossible date", "Sat, 32 Dec 2026 09:00:00 GMT", 0, 0},
  };
  for (const Row& row : rows) {
    // 77 is a value that no row expects, so it shows that a refused text leaves ms untouched.
    uint32_t ms = 77;
    EXPECT_EQ(parseRetryAfter(row.value, now, ms), row.ok) << row.name;
    EXPECT_EQ(ms, row.ok ? row.ms : 77u) << row.name;
  }
  uint32_t ms = 77;
  EXPECT_EQ(parseRetryAfter(nullptr, now, ms), 0);
}

// A clock that only moves when slept on; a stop comes once it reaches stopAt.
uint64_t fakeNow = 0;
// A reading of fakeNow, not a length of time; 0 means that no stop comes.
uint64_t stopAt = 0;
std::atomic<uint32_t> fakeStop{0};
std::vector<uint32_t> sleeps;
uint64_t fakeTick() { return fakeNow; }
// Moving the clock by just what was slept makes the steps exact, and the test takes no real time.
void fakeSleep(uint32_t ms) {
  sleeps.push_back(ms);
  fakeNow += ms;
  if (stopAt && fakeNow >= stopAt) fakeStop = 1;
}
const PauseClock kFakeClock{fakeTick, fakeSleep};

TEST(BackoffTest, WaitEndsAtOnceOnStop) {
  struct Row {
    const char* name;
    uint32_t ms;
    uint64_t stopAt;  // 0: no stop; 1: stopped before the wait
    int whole;
    std::vector<uint32_t> sleeps;
  };
  const Row rows[] = {
      {"the whole pause in steps of 100 ms", 250, 0, 1, {100, 100, 50}},
      {"no pause: no sleep", 0, 0, 1, {}},
      {"a stop during the pause ends it at the next step", 1000, 150, 0, {100, 100}},
      {"a stop before the pause: no sleep", 1000, 1, 0, {}},
  };
  for (const Row& row : rows) {
    fakeNow = 1000;
    sleeps.clear();
    fakeStop = row.stopAt == 1 ? 1 : 0;
    // Turns the row's delay into a clock reading: 150 gives 1150. The first step reaches 1100, the
    // second 1200, where the stop is set, so two sleeps are recorded and the wait reports 0.
    stopAt = row.stopAt > 1 ? fakeNow + row.stopAt : 0;
    EXPECT_EQ(pauseUnlessStopped(row.ms, fakeStop, kFakeClock), row.whole) << row.name;
    EXPECT_EQ(sleeps, row.sleeps) << row.name;
  }
}

}  // namespace
