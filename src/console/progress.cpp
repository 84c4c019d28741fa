// The run as terminal lines. The worker tells the file of each attempt (fileChosen); the
// live line reads the size of its ".Get", where the body goes until it is whole, for the
// bytes and the rate, so nothing is counted per block. The settled line names the local
// file the entry left: the file itself, its ".Get" when cut short, its ".err" when refused.
#include "console/progress.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "app/engine.h"
#include "console/terminal.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "text/text.h"
#include "text/credentials.h"

namespace {

std::mutex stateGuard;           // the fields below that both threads touch
int currentEntry = -1;           // the entry being fetched; -1 between entries
char chosenPath[kPathSize * 4];  // the current entry's file as the worker chose it; empty until then
uint64_t rateStartTick = 0;      // when the current size was first seen, for the rate
uint64_t rateStartSize = 0;
bool rateStarted = false;
int doneCount = 0, notModifiedCount = 0, failedCount = 0;
int notFetchedCount = 0;  // settled with result 0: no attempt was made (/retry:0)
// The files of entries the worker has left but that settle later (a complete file settles
// once the finisher has given it its final name), by entry.
std::map<int, std::string> leftPaths;

// The path as the terminal shows it: relative to the current folder when it lies inside it.
const char* shownPath(const char* path) {
  char folder[kPathSize * 4];
  if (!currentFolder(folder, sizeof folder)) return path;
  const size_t n = std::strlen(folder);
  if (n > 0 && std::strncmp(path, folder, n) == 0) {
    if (path[n] == kPathSeparator) return path + n + 1;
    if (folder[n - 1] == kPathSeparator) return path + n;
  }
  return path;
}

// Bytes as a short text: "512 B", "16.0 KiB", "1.5 MiB", "2.25 GiB".
void formatBytes(uint64_t n, char* out, size_t outSize) {
  if (n < 1024) {
    formatText(out, outSize, "%" PRIu64 " B", n);
  } else if (n < 1024 * 1024) {
    formatText(out, outSize, "%.1f KiB", double(n) / 1024.0);
  } else if (n < uint64_t(1024) * 1024 * 1024) {
    formatText(out, outSize, "%.1f MiB", double(n) / (1024.0 * 1024.0));
  } else {
    formatText(out, outSize, "%.2f GiB", double(n) / (1024.0 * 1024.0 * 1024.0));
  }
}

}  // namespace

void resetProgress() {
  std::lock_guard<std::mutex> hold(stateGuard);
  currentEntry = -1;
  chosenPath[0] = '\0';
  rateStarted = false;
  doneCount = notModifiedCount = failedCount = notFetchedCount = 0;
  leftPaths.clear();
}

void progressEntryBegun(int index) {
  std::lock_guard<std::mutex> hold(stateGuard);
  if (currentEntry >= 0 && chosenPath[0]) leftPaths[currentEntry] = chosenPath;
  currentEntry = index;
  chosenPath[0] = '\0';
  rateStarted = false;
}

void progressFileChosen(int index, const char* path) {
  std::lock_guard<std::mutex> hold(stateGuard);
  if (index != currentEntry || std::strcmp(chosenPath, path) == 0) return;
  copyText(chosenPath, path);
  rateStarted = false;
}

void progressEntrySettled(int index) {
  UriEntry entry;
  if (!readEntry(index, entry)) return;
  char path[kPathSize * 4 + 8] = "";
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    const auto left = leftPaths.find(index);
    if (index == currentEntry) {
      copyText(path, chosenPath);
      currentEntry = -1;
      chosenPath[0] = '\0';
    } else if (left != leftPaths.end()) {
      copyText(path, left->second.c_str());
    }
    if (left != leftPaths.end()) leftPaths.erase(left);
    if (entry.result == Done)
      ++doneCount;
    else if (entry.result == NotModified)
      ++notModifiedCount;
    else if (entry.result == None)
      ++notFetchedCount;
    else
      ++failedCount;
  }
  // A refused body went to ".err"; a cut-short one stays as ".Get".
  if (path[0]) {
    char beside[kPathSize * 4 + 16];
    if (entry.result == Refused && formatText(beside, sizeof beside, "%s.err", path) && fileExists(beside))
      copyText(path, beside);
    else if (!fileExists(path) && formatText(beside, sizeof beside, "%s.Get", path) && fileExists(beside))
      copyText(path, beside);
  }
  char result[32];
  resultText(entry.result, entry.httpStatus, result, sizeof result);
  if (entry.result == None) copyText(result, "未取得");  // the list shows it as empty
  char shownUri[2 * kUriSize];                           // the URI with its password masked
  maskUriPasswords(entry.uri, shownUri, sizeof shownUri);
  beginOutput();
  std::fprintf(stdout, "[%d/%d] %s %s -> %s\n", index + 1, int(entryCount()), result, shownUri,
               path[0] ? shownPath(path) : "-");
  endOutput();
}

void redrawLiveLine() {
  if (!hasLiveLine()) return;
  int index;
  char path[kPathSize * 4 + 8];
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    index = currentEntry;
    // The body is under the ".Get" name until it is whole.
    if (!chosenPath[0] || !formatText(path, sizeof path, "%s.Get", chosenPath)) path[0] = '\0';
  }
  if (index < 0) return;
  UriEntry entry;
  if (!readEntry(index, entry)) return;

  uint64_t size = 0;
  if (path[0] && !fileSize(path, size)) path[0] = '\0';
  // In ranges the partial file has holes: the figure is the bytes done of the whole.
  const int64_t inRanges = entryBytesInRanges(index);
  if (inRanges >= 0) size = uint64_t(inRanges);
  const uint64_t now = tickMs();
  uint64_t rate = 0;
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    if (path[0] && !rateStarted) {
      rateStarted = true;
      rateStartTick = now;
      rateStartSize = size;
    } else if (rateStarted && now > rateStartTick && size >= rateStartSize) {
      rate = (size - rateStartSize) * 1000 / (now - rateStartTick);
    }
  }
  char percent[16];
  if (entry.result < 0)
    formatText(percent, sizeof percent, "%3ld%%", -1L - long(entry.result));
  else
    copyText(percent, "  -%");
  char bytes[32], speed[32];
  formatBytes(size, bytes, sizeof bytes);
  formatBytes(rate, speed, sizeof speed);
  char shownUri[2 * kUriSize];
  maskUriPasswords(entry.uri, shownUri, sizeof shownUri);
  char line[2 * kUriSize + 128];
  formatText(line, sizeof line, "[%d/%d] %s %s %s/s %s", index + 1, int(entryCount()), percent, bytes, speed, shownUri);
  drawLiveLine(line);
}

void printSummary() {
  int done, notModified, failed, notFetched;
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    done = doneCount;
    notModified = notModifiedCount;
    failed = failedCount;
    notFetched = notFetchedCount;
  }
  beginOutput();
  if (notFetched > 0)
    std::fprintf(stdout, "完了 %d, 未更新 %d, 失敗 %d, 未取得 %d\n", done, notModified, failed, notFetched);
  else
    std::fprintf(stdout, "完了 %d, 未更新 %d, 失敗 %d\n", done, notModified, failed);
  endOutput();
}
