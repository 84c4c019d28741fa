// The log: formats each message, shows it on the status line and appends it to the daily
// log file when its category is switched on. Owns the open file and the log switches.
#include "diag/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include "config/fetch_options.h"
#include "config/paths.h"
#include "front/front.h"
#include "platform/files.h"
#include "text/credentials.h"
#include "text/text.h"

LogSwitches logSwitches{};

const char kLogUnavailableText[] = "ログファイル %s を開けません!";

namespace {

constexpr size_t kMessageLimit = 1048576;  // the longest message once formatted, terminator included
constexpr size_t kShortMessage = 4096;     // most messages fit here, on the stack

// The file state, logPath and the switches are used only under fileLock.
std::mutex fileLock;
FILE* logFile = nullptr;
bool logEverOpened = false;
bool unavailableReported = false;  // a failed opening has been told to the front end
const Clock* logClock = &kSystemClock;
std::atomic<int> cancelNoticed{0};
thread_local int entryNumber = 0;  // setLogEntryNumber's, for this thread

// The message with "[number] " before each of its lines: "a\nb" -> "[3] a\n[3] b".
std::string numberedLines(const char* message, int number) {
  char tag[16];
  formatText(tag, sizeof tag, "[%d] ", number);
  std::string out = tag;
  for (const char* p = message; *p; ++p) {
    out += *p;
    if (*p == '\n' && p[1]) out += tag;
  }
  return out;
}

bool admitted(uint32_t flags) {
  return (logSwitches.all && !(flags & LOG_NOT_ALL)) || (logSwitches.progress && (flags & LOG_PROGRESS)) ||
         (logSwitches.apiError && (flags & LOG_APIERROR)) || (logSwitches.header && (flags & LOG_HEADER)) ||
         (logSwitches.error && (flags & LOG_ERROR));
}

// Whether the message goes anywhere: to the status line (any message but header text, when
// the front end shows one) or to the file. Asked before the message is formatted, so that
// one nobody will see costs no formatting.
bool wanted(uint32_t flags) {
  if (!(flags & LOG_HEADER) && frontEnd().setStatus) return true;
  std::lock_guard<std::mutex> guard(fileLock);
  return admitted(flags);
}

// Puts the day's file name ("20240131.log") in place of the file-name part of logPath, so a
// path that named an earlier day's file names today's. False when it does not fit.
bool placeDailyName(const SystemTime& now) {
  char* name = pathFileName(fetchOptions.logPath);
  const size_t room = sizeof fetchOptions.logPath - size_t(name - fetchOptions.logPath);
  return formatText(name, room, "%04hu%02hu%02hu.log", now.year, now.month, now.day);
}

// Writes the text with every line break as CR LF, so the logs of both builds are the same
// bytes whatever the stream does with line ends.
void writeLines(FILE* file, const char* text) {
  for (;;) {
    const char* lineEnd = findChar(text, '\n');
    if (!lineEnd) {
      fputs(text, file);
      return;
    }
    fwrite(text, 1, size_t(lineEnd - text), file);
    fputs("\r\n", file);
    text = lineEnd + 1;
  }
}

enum FileOutcome { FILE_WRITTEN, FILE_OPENED, FILE_SKIPPED, FILE_UNAVAILABLE };

// The file part of writeLog. FILE_OPENED when this call opened the log file; FILE_UNAVAILABLE
// (path set) the first time the file could not be opened, so that it is said once.
FileOutcome writeToFile(uint32_t flags, const char* message, char* path, size_t pathSize) {
  std::lock_guard<std::mutex> guard(fileLock);
  if (!admitted(flags)) return FILE_SKIPPED;
  const SystemTime now = logClock->localNow();
  FileOutcome outcome = FILE_WRITTEN;
  if (!logFile) {
    if (!fetchOptions.logPathIsFile && !placeDailyName(now)) return FILE_SKIPPED;
    logFile = openFile(fetchOptions.logPath, "ab");
    if (!logFile) {
      // The next message tries again; the front end hears of it once.
      if (unavailableReported) return FILE_SKIPPED;
      unavailableReported = true;
      copyText(path, pathSize, fetchOptions.logPath);
      return FILE_UNAVAILABLE;
    }
    logEverOpened = true;
    outcome = FILE_OPENED;
  }
  if (flags & LOG_TIME) {
    char prefix[64];
    formatText(prefix, sizeof prefix, "[%04hu-%02hu-%02hu,%02hu:%02hu:%02hu.%03hu] ", now.year, now.month, now.day,
               now.hour, now.minute, now.second, now.milliseconds);
    fputs(prefix, logFile);
  }
  writeLines(logFile, message);
  if (flags & LOG_EOL) fputs("\r\n", logFile);
  fflush(logFile);
  return outcome;
}

}  // namespace

void writeLog(uint32_t flags, const char* format, ...) {
  if (!wanted(flags)) return;
  char shortMessage[kShortMessage];
  std::unique_ptr<char[]> longMessage;
  const char* message = shortMessage;

  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  va_list again;
  va_copy(again, args);
  if (!formatTextV(shortMessage, sizeof shortMessage, format, args)) {
    // Too long for the stack buffer: format once more into a heap buffer of the right size.
    const int needed = vsnprintf(nullptr, 0, format, measure);
    if (needed > 0) {
      const size_t size = size_t(needed) + 1 < kMessageLimit ? size_t(needed) + 1 : kMessageLimit;
      longMessage.reset(new (std::nothrow) char[size]);
      if (longMessage) {
        formatTextV(longMessage.get(), size, format, again);
        message = longMessage.get();
      }
    }
  }
  va_end(again);
  va_end(measure);
  va_end(args);

  // A password written into a URI is never shown: not in the file, not on the status line.
  std::unique_ptr<char[]> masked;
  if (std::strstr(message, "://") && std::strchr(message, '@')) {
    const size_t room = maskedUriRoom(message);
    masked.reset(new (std::nothrow) char[room]);
    if (masked) {
      maskUriPasswords(message, masked.get(), room);
      message = masked.get();
    }
  }

  std::string numbered;
  if (entryNumber > 0) {
    numbered = numberedLines(message, entryNumber);
    message = numbered.c_str();
  }

  // The status line is a call into the front end: never made while the file lock is held,
  // since the front end's thread may be waiting for that lock.
  if (!(flags & LOG_HEADER)) frontSetStatus(message);
  char path[sizeof fetchOptions.logPath];
  const FileOutcome outcome = writeToFile(flags, message, path, sizeof path);
  if (outcome == FILE_OPENED) frontLogOpened();
  if (outcome == FILE_UNAVAILABLE) frontLogUnavailable(path);
}

int setLogEntryNumber(int number) {
  const int before = entryNumber;
  entryNumber = number > 0 ? number : 0;
  return before;
}

void noteCancel(int reset) {
  if (reset) {
    cancelNoticed = 0;
    return;
  }
  if (cancelNoticed.exchange(1) == 0) writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "canceled !");
}

void closeLog() {
  std::lock_guard<std::mutex> guard(fileLock);
  if (logFile) {
    fclose(logFile);
    logFile = nullptr;
  }
}

int flushLog(char* pathOut, unsigned pathSize) {
  std::lock_guard<std::mutex> guard(fileLock);
  if (logFile) fflush(logFile);
  if (!logEverOpened) return 0;
  if (pathOut && !copyText(pathOut, pathSize, fetchOptions.logPath)) return 0;
  return 1;
}

void fixLogLocation(const char* listFile) {
  if (fetchOptions.logPath[0]) return;
  char folder[sizeof fetchOptions.logPath] = "";
  if (listFile && *listFile) {
    const size_t folderLength = size_t(pathFileName(listFile) - listFile);
    if (folderLength > 0 && !copyTextN(folder, sizeof folder, listFile, folderLength)) folder[0] = '\0';
  }
  if (!folder[0]) {
    if (!currentFolder(folder, sizeof folder)) return;
    // A root already ends in the separator; any other folder gets one.
    if (*pathFileName(folder) && !appendText(folder, kPathSeparatorText)) return;
  }
  copyText(fetchOptions.logPath, folder);
}

LogSwitches currentLogSwitches() {
  std::lock_guard<std::mutex> guard(fileLock);
  return logSwitches;
}

void setLogSwitches(const LogSwitches& switches) {
  std::lock_guard<std::mutex> guard(fileLock);
  logSwitches = switches;
}

void setLogSwitch(uint32_t LogSwitches::*which, uint32_t on) {
  std::lock_guard<std::mutex> guard(fileLock);
  logSwitches.*which = on ? 1 : 0;
}

int logFileWants(uint32_t flags) {
  std::lock_guard<std::mutex> guard(fileLock);
  return admitted(flags) ? 1 : 0;
}

int headerLogWanted() {
  std::lock_guard<std::mutex> guard(fileLock);
  return logSwitches.all || logSwitches.header ? 1 : 0;
}

void setLogClock(const Clock* clock) {
  std::lock_guard<std::mutex> guard(fileLock);
  logClock = clock ? clock : &kSystemClock;
}

void resetLog() {
  {
    std::lock_guard<std::mutex> guard(fileLock);
    if (logFile) fclose(logFile);
    logFile = nullptr;
    logEverOpened = false;
    unavailableReported = false;
    logClock = &kSystemClock;
    logSwitches = LogSwitches{};
  }
  cancelNoticed = 0;
}
