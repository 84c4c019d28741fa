// The log: every step of a fetch goes through writeLog, which shows the text on the status
// line and appends it to the daily log file when its category is switched on.
#pragma once
#include <cstdint>
#include "diag/log_switches.h"
#include "platform/clock.h"

enum LogFlags : uint32_t {
  LOG_TIME = 0x01,
  LOG_EOL = 0x02,
  LOG_PROGRESS = 0x04,
  LOG_APIERROR = 0x08,
  LOG_HEADER = 0x10,
  LOG_ERROR = 0x20,
  LOG_NOT_ALL = 0x40,
};

// The flag sets of a timed line of its own, by category.
constexpr uint32_t kLogProgress = LOG_TIME | LOG_EOL | LOG_PROGRESS;   // 0x07
constexpr uint32_t kLogApiError = LOG_TIME | LOG_EOL | LOG_APIERROR;   // 0x0B
constexpr uint32_t kLogHeader = LOG_TIME | LOG_EOL | LOG_HEADER;       // 0x13
constexpr uint32_t kLogError = LOG_TIME | LOG_EOL | LOG_ERROR;         // 0x23
constexpr uint32_t kLogStatusOnly = LOG_TIME | LOG_EOL | LOG_NOT_ALL;  // 0x43: the status line, never the file

// The switches themselves. The window thread changes them while the worker logs, so they are
// read and written under the log's lock, through the calls below; a direct use is for a
// thread that is alone (tests, start-up before the worker).
extern LogSwitches logSwitches;
// A copy of the switches, read under the lock.
LogSwitches currentLogSwitches();
// Sets all switches, or one of them (&LogSwitches::header) to on (0 or 1), under the lock.
void setLogSwitches(const LogSwitches& switches);
void setLogSwitch(uint32_t LogSwitches::*which, uint32_t on);
// 1 when header text is written to the file now (All or Header on): callers that build a
// header text only for the log ask first.
int headerLogWanted();
// 1 when a message with these flags is written to the file now: callers that look for
// something only to log it ask first.
int logFileWants(uint32_t flags);
// What a front end tells the user when the log file cannot be opened; %s is its path.
extern const char kLogUnavailableText[];

// printf-style; a message that goes neither to the file nor to a status line is not even
// formatted. An error code is printed as eight upper-case hexadecimal digits ("%08X").
// A log file that cannot be opened loses the message (the next one tries again); the first
// time in a process the front end hears of it (frontLogUnavailable).
void writeLog(uint32_t flags, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The entry whose lines the calling thread writes while several entries are fetched at once:
// with a number above 0 each line of its messages begins with "[number] " (after the time),
// on the status line too, so that one entry can be followed; 0, the start, leaves them as
// they are. Each thread has its own. Returns the number that was set before.
int setLogEntryNumber(int number);
// reset != 0 clears the cancel-noticed flag; reset == 0 logs "canceled !" once after a reset.
void noteCancel(int reset);
// Closes the open log file, if any.
void closeLog();
// Flushes the open file and copies the path of the log in use; 0 when no file was opened.
int flushLog(char* pathOut, unsigned pathSize);

// Fixes where the log goes when no /l: or /log: gave a place (fetchOptions.logPath empty):
// the folder of the list file in use, up to and including its last separator, or, with no
// list file (null or empty), the current folder ending in a separator.
void fixLogLocation(const char* listFile);

// The clock the log reads (tests fix it).
void setLogClock(const Clock* clock);
// Back to the start state (file closed, switches off, clock the system's). For tests.
void resetLog();
