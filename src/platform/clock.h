// Time services: local and UTC time with milliseconds, FILETIME and SYSTEMTIME
// conversions, local to UTC, a millisecond tick and sleep.
#pragma once
#include <cstdint>

// 100-nanosecond intervals since 1601-01-01, low 32 bits first (the Windows FILETIME layout).
struct FileTime {
  uint32_t lowDateTime;
  uint32_t highDateTime;
};

inline uint64_t fileTimeValue(const FileTime& t) { return (uint64_t(t.highDateTime) << 32) | t.lowDateTime; }
inline FileTime makeFileTime(uint64_t v) { return FileTime{uint32_t(v), uint32_t(v >> 32)}; }
inline bool isZero(const FileTime& t) { return t.lowDateTime == 0 && t.highDateTime == 0; }

// A calendar time (the Windows SYSTEMTIME layout); dayOfWeek 0 = Sunday.
struct SystemTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// The calls that depend on the clock take one of these, so tests can fix "now".
struct Clock {
  SystemTime (*localNow)();
  SystemTime (*utcNow)();
};
extern const Clock kSystemClock;

SystemTime localNow();
SystemTime utcNow();

// Calendar time to FILETIME and back (no zone change). Return 0 when the value is out of range.
int systemTimeToFileTime(const SystemTime& in, FileTime& out);
int fileTimeToSystemTime(const FileTime& in, SystemTime& out);
// Local FILETIME to UTC and back, with the rules of the zone in force for that moment.
int localFileTimeToUtc(const FileTime& local, FileTime& utc);
int utcFileTimeToLocal(const FileTime& utc, FileTime& local);

// Milliseconds from an arbitrary start; never goes back.
uint64_t tickMs();
void sleepMs(uint32_t ms);
