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

#include "app/engine.h"
#include "console/terminal.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "text/text.h"
#include "text/credentials.h"

namespace {

// An entry taken up and not yet settled (a complete file settles once the finisher has given
// it its final name, after the worker has gone on): the file the worker chose for it and
// where the rate started.
struct Running {
  char chosenPath[kPathSize * 4] = "";  // the entry's file as the worker chose it; empty until then
  uint64_t rateStartTick = 0;           // when the current size was first seen, for the rate
  uint64_t rateStartSize = 0;
  bool rateStarted = false;
};

std::mutex stateGuard;           // the fields below that the worker threads and the main thread touch
std::map<int, Running> running;  // by entry
int lastBegun = -1;              // the entry taken up last: the live line of one entry at a time
int doneCount = 0, notModifiedCount = 0, failedCount = 0;
int notFetchedCount = 0;    // settled with result 0: no attempt was made (/retry:0)
uint64_t runStartTick = 0;  // the run's start, for the total rate of several entries
uint64_t settledBytes = 0;  // bytes the settled entries of this run received (as far as seen)

// The record of entry index, or null. Under stateGuard.
Running* slotOf(int index) {
  const auto found = running.find(index);
  return found == running.end() ? nullptr : &found->second;
}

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
  running.clear();
  lastBegun = -1;
  doneCount = notModifiedCount = failedCount = notFetchedCount = 0;
  runStartTick = tickMs();
  settledBytes = 0;
}

void progressEntryBegun(int index) {
  std::lock_guard<std::mutex> hold(stateGuard);
  running[index] = Running{};
  lastBegun = index;
}

void progressFileChosen(int index, const char* path) {
  std::lock_guard<std::mutex> hold(stateGuard);
  Running* r = slotOf(index);
  if (!r || std::strcmp(r->chosenPath, path) == 0) return;
  copyText(r->chosenPath, path);
  r->rateStarted = false;
}

void progressEntrySettled(int index) {
  UriEntry entry;
  if (!readEntry(index, entry)) return;
  char path[kPathSize * 4 + 8] = "";
  uint64_t seenSize = 0;
  bool seen = false;
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    if (Running* r = slotOf(index)) {
      copyText(path, r->chosenPath);
      seen = r->rateStarted;
      seenSize = r->rateStartSize;
      running.erase(index);
    }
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
  // The total rate of several entries counts what this one received, from its first look on.
  uint64_t size = 0;
  if (parallelCount(fetchOptions) > 1 && path[0] && entry.result != NotModified && fileSize(path, size) &&
      size >= seenSize) {
    std::lock_guard<std::mutex> hold(stateGuard);
    settledBytes += size - (seen ? seenSize : 0);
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

namespace {

// The live line of several entries at once: the entries settled and all, how many run, the
// bytes received and the total rate since the run began.
void drawSeveral() {
  char paths[kMaxParallel][kPathSize * 4 + 8];
  int indexes[kMaxParallel];
  int count = 0, settled;
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    for (const auto& [index, r] : running) {
      if (count == int(kMaxParallel)) break;
      indexes[count] = index;
      if (!r.chosenPath[0] || !formatText(paths[count], sizeof paths[count], "%s.Get", r.chosenPath))
        paths[count][0] = '\0';
      ++count;
    }
    settled = doneCount + notModifiedCount + failedCount + notFetchedCount;
  }
  uint64_t sizes[kMaxParallel] = {};
  for (int i = 0; i < count; ++i)
    if (paths[i][0] && !fileSize(paths[i], sizes[i])) paths[i][0] = '\0';
  const uint64_t now = tickMs();
  uint64_t total = 0, elapsed = 0;
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    for (int i = 0; i < count; ++i) {
      Running* r = slotOf(indexes[i]);
      if (!r || !paths[i][0]) continue;
      if (!r->rateStarted) {
        r->rateStarted = true;
        r->rateStartTick = now;
        r->rateStartSize = sizes[i];
      } else if (sizes[i] >= r->rateStartSize) {
        total += sizes[i] - r->rateStartSize;
      }
    }
    total += settledBytes;
    elapsed = now > runStartTick ? now - runStartTick : 0;
  }
  const uint64_t rate = elapsed > 0 ? total * 1000 / elapsed : 0;
  char bytes[32], speed[32];
  formatBytes(total, bytes, sizeof bytes);
  formatBytes(rate, speed, sizeof speed);
  char line[128];
  formatText(line, sizeof line, "[%d/%d] %d件取得中 %s %s/s", settled, int(entryCount()), count, bytes, speed);
  drawLiveLine(line);
}

}  // namespace

void redrawLiveLine() {
  if (!hasLiveLine()) return;
  if (parallelCount(fetchOptions) > 1) return drawSeveral();
  int index = -1;
  char path[kPathSize * 4 + 8];
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    const Running* r = slotOf(lastBegun);
    index = r ? lastBegun : -1;
    // The body is under the ".Get" name until it is whole.
    if (!r || !r->chosenPath[0] || !formatText(path, sizeof path, "%s.Get", r->chosenPath)) path[0] = '\0';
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
    Running* r = slotOf(index);
    if (r && path[0] && !r->rateStarted) {
      r->rateStarted = true;
      r->rateStartTick = now;
      r->rateStartSize = size;
    } else if (r && r->rateStarted && now > r->rateStartTick && size >= r->rateStartSize) {
      rate = (size - r->rateStartSize) * 1000 / (now - r->rateStartTick);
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
