// The token scan of the command text, the date syntax of /m: (shared with list files) and
// the length limits of the command-line entry. The scan works in place: it terminates the
// values inside the text and hands out pointers to them.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/clock.h"

// What the scan found besides the flags, which it sets in fetchOptions at once. Texts point
// into the scanned command text; null means the option was not given. A later option of the
// same kind replaces an earlier one.
struct CommandLineValues {
  char* uri;         // /u: or /p:
  char* referer;     // /r:
  char* saveFolder;  // /s:path
  FileTime modifiedSince;
  uint32_t modifiedSinceGiven;
  char* listFile;          // /f:
  char* settingsFile;      // /i:
  char* logPath;           // /l: or /log:, whichever came last
  uint32_t logPathIsFile;  // the last of them was /log:
  uint32_t logAllWanted;   // /log: was given: the All log category goes on
  char* bodyFile;          // /body:
  char* headerFile;        // /header:
  char* contentType;       // /type:
  char* accept;            // /accept:
  char* acceptLanguage;    // /lang:
  char* acceptEncoding;    // /encode:
  char* acceptCharset;     // /char:
  char* cookie;            // /cookie:
  char* proxy;             // /x:
  char* userAgent;         // /ua:
  uint32_t parallel;       // /parallel:'s count (checked when the scan is finished)
  uint32_t parallelGiven;  // /parallel: was given
  uint32_t helpWanted;     // /? -? /help -help ?
};

// Scans text in place, filling values (cleared first) and the flags, usePost and retryCount
// of fetchOptions. Returns 1 when the scan reached the end of the text, 0 when it stopped
// early: at text that is no option (the rest is ignored) or at a /m: date it refused (which
// also drops any /f:, /u: or /p: value seen before).
//   /g/keep              -> unattended, keepAlive
//   /u:"a ""b"""/r:x     -> uri = a "b", referer = x
//   /keepalive           -> nothing set, returns 0
int scanCommandTokens(char* text, CommandLineValues& values, const Clock& clock = kSystemClock);

// Parses "[yy]yy{-|/}mm{-|/}dd{,|&}hh:mm:ss[.fff]" (or ",hh:mm:ss" for today) at pos, as a
// local time, into a UTC FILETIME, and moves pos past it. 1 on success; 0 leaves out and pos
// not to be relied on. Two-digit years below 80 are 20yy, else 19yy; years 100 to 1600 and
// numbers above 65535 are refused. Without a fraction the milliseconds are those of now.
//   "99/12/31&23:59:59"  -> 1999-12-31 23:59:59 local
//   ",12:00:00.5"        -> today 12:00:00.500 local
int parseModifiedSince(FileTime& out, const char*& pos, const Clock& clock = kSystemClock);
int parseModifiedSince(FileTime& out, char*& pos, const Clock& clock = kSystemClock);

// 31, 30, or 28/29 for February by the Gregorian leap-year rule; 0 for a month outside 1..12.
int daysInMonth(unsigned year, unsigned month);

// The length limits of the entry's values (terminator not counted): 1 when the text fits.
int uriLengthOk(const char* text);       // URI and Referer: at most 1023 bytes
int pathLengthOk(const char* text);      // folders, paths and header values: at most 291
int longTextLengthOk(const char* text);  // cookie, proxy, user agent: at most 4095

// The program's help, one text with "\n" line breaks.
extern const char kUsageText[];
