// The pause before an entry's next counted attempt: doubling from the first pause with a
// random spread, or the server's Retry-After; and the wait itself, ended at once by a stop.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/clock.h"

constexpr uint32_t kBackoffLimitMs = 30000;      // the longest doubled pause
constexpr uint32_t kRetryAfterLimitMs = 120000;  // the longest pause a server may ask
constexpr uint32_t kPauseStepMs = 100;           // the wait looks at the stop flag this often

// The pause before the retry-th retry (1: the first) of a first pause firstMs: firstMs doubled
// retry - 1 times, at most kBackoffLimitMs, then spread by up to +-20 % by draw (0: -20 %,
// 2^31: none, 2^32 - 1: just under +20 %), still at most kBackoffLimitMs. 0 when firstMs is 0.
uint32_t backoffPauseMs(uint32_t firstMs, int retry, uint32_t draw);

// A Retry-After value: delta-seconds or an HTTP date (taken against nowUtc), as milliseconds,
// at most kRetryAfterLimitMs; a date gone by gives 0. 0 when it is neither (ms untouched).
int parseRetryAfter(const char* value, const SystemTime& nowUtc, uint32_t& ms);

// The tick and sleep a wait uses, so tests can stand in for them.
struct PauseClock {
  uint64_t (*tick)();
  void (*sleep)(uint32_t ms);
};
extern const PauseClock kSystemPauseClock;

// Waits ms in steps of at most kPauseStepMs, looking at stop before each. 1 when the whole
// pause went by, 0 when stop ended it.
int pauseUnlessStopped(uint32_t ms, const std::atomic<uint32_t>& stop, const PauseClock& clock);

// A draw for the spread: a new pseudo-random value on each call (worker thread only).
uint32_t spreadDraw();
