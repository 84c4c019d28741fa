// Time services on Linux: the wall clock in local time and UTC with milliseconds, the
// FILETIME and SYSTEMTIME arithmetic of Windows, zone changes through the C library.
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;        // FILETIME counts 100 ns
// 369 years with 89 leap days lie between the two epochs: 134774 days of 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// The largest FILETIME that Windows turns into a calendar time.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table unchecked; systemTimeToFileTime tests the month
// before it calls this.
int monthDays(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that a leap day falls at its end and shifts no later month.
  // 1970-01-01 becomes year 1969, day 306: era 4, yoe 369, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero; the - 399 makes it round down for negative years, which keeps
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// A FILETIME split into seconds since 1970 (may be negative) and the 100 ns rest.
void splitFileTime(uint64_t v, int64_t& unixSeconds, uint64_t& rest) {
  // The division comes before the shift to 1970, so rest stays within 0 to 9999999 for moments
  // before 1970 too.
  unixSeconds = static_cast<int64_t>(v / kTicksPerSecond) - kSecondsFrom1601To1970;
  rest = v % kTicksPerSecond;
}

int joinFileTime(int64_t unixSeconds, uint64_t rest, FileTime& out) {
  const int64_t since1601 = unixSeconds + kSecondsFrom1601To1970;
  // Tested before the multiplication, which could otherwise overflow. The - 1 leaves room for
  // rest, so the sum never passes kMaxFileTime.
  if (since1601 < 0 || static_cast<uint64_t>(since1601) > kMaxFileTime / kTicksPerSecond - 1) return 0;
  out = makeFileTime(static_cast<uint64_t>(since1601) * kTicksPerSecond + rest);
  return 1;
}

SystemTime fromTm(const struct tm& t, unsigned ms) {
  SystemTime s{};
  s.year = static_cast<uint16_t>(t.tm_year + 1900);
  s.month = static_cast<uint16_t>(t.tm_mon + 1);
  s.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  s.day = static_cast<uint16_t>(t.tm_mday);
  s.hour = static_cast<uint16_t>(t.tm_hour);
  s.minute = static_cast<uint16_t>(t.tm_min);
  // A leap second (60) is held at 59, the highest second systemTimeToFileTime accepts.
  s.second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  s.milliseconds = static_cast<uint16_t>(ms);
  return s;
}

// Seconds since 1970 as a broken-down time without zone (the fields of a FILETIME).
void toTm(int64_t unixSeconds, struct tm& t) {
  int64_t days = unixSeconds / 86400;
  int64_t secs = unixSeconds % 86400;
  // The remainder of a negative time is negative: -1 gives day 0 and second -1, turned here into
  // day -1 and second 86399, 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  t = {};
  t.tm_year = static_cast<int>(y - 1900);
  t.tm_mon = static_cast<int>(m - 1);
  t.tm_mday = static_cast<int>(d);
  t.tm_hour = static_cast<int>(secs / 3600);
  t.tm_min = static_cast<int>(secs / 60 % 60);
  t.tm_sec = static_cast<int>(secs % 60);
  // Leaves it to mktime to find out whether summer time applies. tm_wday stays 0 here;
  // fileTimeToSystemTime sets it itself.
  t.tm_isdst = -1;
}

int64_t fromTmNoZone(const struct tm& t) {
  return daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
             86400 +
         t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

}  // namespace

SystemTime localNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  localtime_r(&ts.tv_sec, &t);
  return fromTm(t, static_cast<unsigned>(ts.tv_nsec / 1000000));
}

SystemTime utcNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  gmtime_r(&ts.tv_sec, &t);
  return fromTm(t, static_cast<unsigned>(ts.tv_nsec / 1000000));
}

// The extern declaration in clock.h gives this const external linkage; without it the name would
// be local to this file.
const Clock kSystemClock = {localNow, utcNow};

// dayOfWeek is neither checked nor used. The month is tested before monthDays needs it, and out is
// left untouched on failure.
int systemTimeToFileTime(const SystemTime& in, FileTime& out) {
  if (in.year < 1601 || in.year > 30827 || in.month < 1 || in.month > 12 || in.day < 1 ||
      in.day > monthDays(in.year, in.month) || in.hour > 23 || in.minute > 59 || in.second > 59 ||
      in.milliseconds > 999)
    return 0;
  const int64_t unixSeconds =
      daysFromCivil(in.year, in.month, in.day) * 86400 + in.hour * 3600 + in.minute * 60 + in.second;
  return joinFileTime(unixSeconds, uint64_t(in.milliseconds) * 10000, out);
}

int fileTimeToSystemTime(const FileTime& in, SystemTime& out) {
  const uint64_t v = fileTimeValue(in);
  if (v > kMaxFileTime) return 0;
  int64_t unixSeconds;
  uint64_t rest;
  splitFileTime(v, unixSeconds, rest);
  struct tm t;
  toTm(unixSeconds, t);
  const int64_t days = (unixSeconds >= 0 ? unixSeconds : unixSeconds - 86399) / 86400;
  // Day 0 gives 11 % 7 = 4, Thursday; day -1 gives 10 % 7 = 3, Wednesday. Adding 11 rather than 4
  // keeps the sum positive for negative days.
  t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out = fromTm(t, static_cast<unsigned>(rest / 10000));
  return 1;
}

int localFileTimeToUtc(const FileTime& local, FileTime& utc) {
  int64_t localSeconds;
  uint64_t rest;
  splitFileTime(fileTimeValue(local), localSeconds, rest);
  struct tm t;
  toTm(localSeconds, t);
  // mktime's -1 is also the valid second before 1970-01-01 UTC, so errno, cleared first, tells an
  // error from that time.
  errno = 0;
  const time_t utcSeconds = mktime(&t);  // the zone rules in force at that local time
  if (utcSeconds == static_cast<time_t>(-1) && errno != 0) return 0;
  return joinFileTime(utcSeconds, rest, utc);
}

int utcFileTimeToLocal(const FileTime& utc, FileTime& local) {
  int64_t utcSeconds;
  uint64_t rest;
  splitFileTime(fileTimeValue(utc), utcSeconds, rest);
  const time_t seconds = static_cast<time_t>(utcSeconds);
  struct tm t;
  if (!localtime_r(&seconds, &t)) return 0;
  // Reading the local fields as if they had no zone gives the shifted count: at UTC+9, second 0
  // becomes 09:00:00, thus 32400. The part below a second passes through unchanged.
  return joinFileTime(fromTmNoZone(t), rest, local);
}

uint64_t tickMs() {
  struct timespec ts;
  // The monotonic clock is not moved when the wall clock is set, so differences between ticks stay
  // valid.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void sleepMs(uint32_t ms) {
  struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
  // sleeps only the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
