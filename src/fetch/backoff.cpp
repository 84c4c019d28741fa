// The pause sequence, the Retry-After value and the stoppable wait.
#include "fetch/backoff.h"

#include <atomic>

#include "fetch/response_head.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const PauseClock kSystemPauseClock{tickMs, sleepMs};

uint32_t backoffPauseMs(uint32_t firstMs, int retry, uint32_t draw) {
  if (firstMs == 0) return 0;
  uint64_t base = firstMs;
  // Stopping at the limit keeps a large retry count from overflowing base: from 1000, retry 3
  // gives 4000, while retry 6 reaches 32000 and is cut to 30000.
  for (int i = 1; i < retry && base < kBackoffLimitMs; ++i) base *= 2;
  if (base > kBackoffLimitMs) base = kBackoffLimitMs;
  // base * (0.8 + 0.4 * draw / 2^32), in whole numbers.
  const uint64_t spread = base * 4 * uint64_t(draw) / 10 >> 32;
  // With base 4000 and draw 2^31 this is 3200 + 800 = 4000.
  const uint64_t pause = base * 8 / 10 + spread;
  return uint32_t(pause > kBackoffLimitMs ? kBackoffLimitMs : pause);
}

int parseRetryAfter(const char* value, const SystemTime& nowUtc, uint32_t& ms) {
  if (!value) return 0;
  while (isBlank(*value)) ++value;
  if (isDigit(*value)) {
    uint64_t seconds = 0;
    const char* p = value;
    // Further digits are consumed but no longer added once seconds reaches the limit, so a very
    // long number cannot wrap and ends up capped.
    for (; isDigit(*p); ++p)
      if (seconds < kRetryAfterLimitMs) seconds = seconds * 10 + uint64_t(*p - '0');
    while (isBlank(*p)) ++p;
    // Only blanks may follow the number: "120 x" is refused with ms untouched, and is not tried as
    // a date.
    if (*p != '\0' && *p != '\r' && *p != '\n') return 0;
    const uint64_t total = seconds * 1000;
    ms = uint32_t(total > kRetryAfterLimitMs ? kRetryAfterLimitMs : total);
    return 1;
  }
  SystemTime when{};
  FileTime whenTime{}, nowTime{};
  if (!parseHttpDate(value, when) || !systemTimeToFileTime(when, whenTime) || !systemTimeToFileTime(nowUtc, nowTime))
    return 0;
  const uint64_t a = fileTimeValue(whenTime), b = fileTimeValue(nowTime);
  // File times count 100 ns units, 10000 to a millisecond; the comparison keeps the unsigned
  // difference from wrapping for a past date.
  const uint64_t total = a > b ? (a - b) / 10000 : 0;
  ms = uint32_t(total > kRetryAfterLimitMs ? kRetryAfterLimitMs : total);
  return 1;
}

int pauseUnlessStopped(uint32_t ms, const std::atomic<uint32_t>& stop, const PauseClock& clock) {
  // A fixed end time keeps sleeps that overrun from adding up.
  const uint64_t end = clock.tick() + ms;
  for (;;) {
    // Stop is checked before the time, so it wins even when ms is 0.
    if (stop.load()) return 0;
    const uint64_t now = clock.tick();
    if (now >= end) return 1;
    const uint64_t left = end - now;
    clock.sleep(uint32_t(left < kPauseStepMs ? left : kPauseStepMs));
  }
}

uint32_t spreadDraw() {
  // xorshift32, seeded once from the tick; the spread only needs clients apart, not secrecy.
  // Several workers draw at once: each draw replaces the state in one step.
  static std::atomic<uint32_t> state{0};
  uint32_t seen = state.load();
  uint32_t next;
  do {
    // Zero marks the unseeded state; the low bit is forced on because xorshift would never leave
    // zero.
    next = seen != 0 ? seen : uint32_t(tickMs() * 2654435761u) | 1u;
    next ^= next << 13;
    next ^= next >> 17;
    // A failed exchange reloads seen, so the draw is recomputed from the other thread's state.
    next ^= next << 5;
  } while (!state.compare_exchange_weak(seen, next));
  return next;
}
