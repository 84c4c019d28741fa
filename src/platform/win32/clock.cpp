// Time services on Windows: the system's clock, FILETIME and SYSTEMTIME calls, and zone
// changes with the rules in force at the moment converted (not today's offset).
#include "platform/clock.h"

#include <windows.h>

#include <cstring>

static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME));
static_assert(sizeof(FileTime) == sizeof(FILETIME));

namespace {

SYSTEMTIME toSystem(const SystemTime& t) {
  SYSTEMTIME s;
  memcpy(&s, &t, sizeof s);
  return s;
}

SystemTime fromSystem(const SYSTEMTIME& s) {
  SystemTime t;
  memcpy(&t, &s, sizeof t);
  return t;
}

FILETIME toFiletime(const FileTime& t) { return FILETIME{t.lowDateTime, t.highDateTime}; }
FileTime fromFiletime(const FILETIME& f) { return FileTime{f.dwLowDateTime, f.dwHighDateTime}; }

// Windows refuses a day past the end of its month; Wine lets 29 February of a common year
// through, so the check is made here as well.
bool dayFitsMonth(const SystemTime& t) {
  static const uint16_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12) return true;  // left to the system
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  return t.day <= (t.month == 2 && leap ? 29 : days[t.month - 1]);
}

// Converts through SYSTEMTIME, which holds milliseconds only; the finer rest is kept aside.
int convertZone(const FileTime& in, FileTime& out, bool toUtc) {
  const uint64_t rest = fileTimeValue(in) % 10000;
  FILETIME f = toFiletime(in);
  SYSTEMTIME from, to;
  if (!FileTimeToSystemTime(&f, &from)) return 0;
  const BOOL ok = toUtc ? TzSpecificLocalTimeToSystemTime(nullptr, &from, &to)
                        : SystemTimeToTzSpecificLocalTime(nullptr, &from, &to);
  if (!ok) return 0;
  FILETIME result;
  if (!SystemTimeToFileTime(&to, &result)) return 0;
  out = makeFileTime(fileTimeValue(fromFiletime(result)) + rest);
  return 1;
}

}  // namespace

SystemTime localNow() {
  SYSTEMTIME s;
  GetLocalTime(&s);
  return fromSystem(s);
}

SystemTime utcNow() {
  SYSTEMTIME s;
  GetSystemTime(&s);
  return fromSystem(s);
}

const Clock kSystemClock = {localNow, utcNow};

int systemTimeToFileTime(const SystemTime& in, FileTime& out) {
  if (!dayFitsMonth(in)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const SYSTEMTIME s = toSystem(in);
  FILETIME f;
  if (!SystemTimeToFileTime(&s, &f)) return 0;
  out = fromFiletime(f);
  return 1;
}

int fileTimeToSystemTime(const FileTime& in, SystemTime& out) {
  const FILETIME f = toFiletime(in);
  SYSTEMTIME s;
  if (!FileTimeToSystemTime(&f, &s)) return 0;
  out = fromSystem(s);
  return 1;
}

int localFileTimeToUtc(const FileTime& local, FileTime& utc) { return convertZone(local, utc, true); }
int utcFileTimeToLocal(const FileTime& utc, FileTime& local) { return convertZone(utc, local, false); }

uint64_t tickMs() { return GetTickCount64(); }

void sleepMs(uint32_t ms) { Sleep(ms); }
