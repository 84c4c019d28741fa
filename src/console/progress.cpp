// The run as terminal lines. The worker announces the file it writes through the status
// text ("Writing local file ..."); the live line reads that file's size for the bytes and
// the rate, so nothing is counted per block. The settled line names the local file: the one
// written, or the name the entry's URI gives when nothing was written (not modified, refused
// before a body, renamed after its title).
#include "console/progress.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/fetch_options.h"
#include "console/terminal.h"
#include "fetch/local_name.h"
#include "fetch/uri_parts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/uri_list.h"

namespace {

const char kWritingPrefix[] = "Writing local file ";

std::mutex stateGuard;        // the fields below that both threads touch
int currentEntry = -1;        // the entry being fetched; -1 between entries
char writingPath[kPathSize + 8];  // the file the current entry writes; empty until its body
bool renamed = false;         // the current entry's URI gained a title name
uint64_t rateStartTick = 0;   // when the current size was first seen, for the rate
uint64_t rateStartSize = 0;
bool rateStarted = false;
int doneCount = 0, notModifiedCount = 0, failedCount = 0;

// The local path that the entry's URI and folder give (the worker's naming rules, without
// redirects). Empty when the URI gives no safe name.
void localPathOf(const UriEntry& entry, char* out, size_t outSize) {
  out[0] = '\0';
  char text[kUriSize + 1];
  copyText(text, kUriSize, entry.uri);
  text[kUriSize] = '\0';
  UriParts parts{};
  splitUri(text, parts);
  if (!parts.path) return;
  char mirrorPath[kUriSize + 1];
  copyText(mirrorPath, parts.path);
  char name[kPathSize];
  if (!chooseLocalName(parts.path, 0, "", name, sizeof name)) return;
  uint32_t nameOffset = 0;
  const int mirror = fetchOptions.mirrorFolders && entry.saveFolder[0] == '\0';
  if (!composeLocalPath(entry.saveFolder, mirror, mirrorPath, name, out, outSize, nameOffset)) out[0] = '\0';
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

bool readEntry(int index, UriEntry& out) {
  UriEntry* entries = lock(uriList);
  if (!entries) return false;
  const bool ok = index >= 0 && index < uriList.count.load();
  if (ok) out = entries[index];
  unlock(uriList);
  return ok;
}

}  // namespace

void resetProgress() {
  std::lock_guard<std::mutex> hold(stateGuard);
  currentEntry = -1;
  writingPath[0] = '\0';
  renamed = false;
  rateStarted = false;
  doneCount = notModifiedCount = failedCount = 0;
}

void progressEntryBegun(int index) {
  std::lock_guard<std::mutex> hold(stateGuard);
  currentEntry = index;
  writingPath[0] = '\0';
  renamed = false;
  rateStarted = false;
}

void progressStatus(const char* text) {
  // Called for every block written: without a live line there is nothing to keep.
  if (!hasLiveLine() || std::strncmp(text, kWritingPrefix, sizeof kWritingPrefix - 1) != 0) return;
  const char* path = text + sizeof kWritingPrefix - 1;
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '.') --length;  // the sentence's full stop
  std::lock_guard<std::mutex> hold(stateGuard);
  if (std::strncmp(writingPath, path, length) == 0 && writingPath[length] == '\0') return;
  copyTextN(writingPath, sizeof writingPath, path, length);
  rateStarted = false;
}

void progressEntryRenamed(int index) {
  std::lock_guard<std::mutex> hold(stateGuard);
  if (index == currentEntry) renamed = true;
}

void progressEntrySettled(int index) {
  UriEntry entry;
  if (!readEntry(index, entry)) return;
  char path[kPathSize + 8] = "";
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    if (!renamed) copyText(path, writingPath);
    currentEntry = -1;
    writingPath[0] = '\0';
    if (entry.result == Done) ++doneCount;
    else if (entry.result == NotModified) ++notModifiedCount;
    else ++failedCount;
  }
  if (!path[0]) localPathOf(entry, path, sizeof path);
  // A refused body went to ".err"; a cut-short one stays as ".Get".
  if (path[0]) {
    char beside[kPathSize + 16];
    if (entry.result == Refused && formatText(beside, sizeof beside, "%s.err", path) && fileExists(beside))
      copyText(path, beside);
    else if (!fileExists(path) && formatText(beside, sizeof beside, "%s.Get", path) && fileExists(beside))
      copyText(path, beside);
  }
  char result[32];
  resultText(entry.result, entry.httpStatus, result, sizeof result);
  beginOutput();
  std::fprintf(stdout, "[%d/%d] %s %s -> %s\n", index + 1, int(uriList.count.load()), result, entry.uri,
               path[0] ? path : "-");
  endOutput();
}

void redrawLiveLine() {
  if (!hasLiveLine()) return;
  int index;
  char path[kPathSize + 8];
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    index = currentEntry;
    copyText(path, writingPath);
  }
  if (index < 0) return;
  UriEntry entry;
  if (!readEntry(index, entry)) return;

  uint64_t size = 0;
  if (path[0]) fileSize(path, size);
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
  if (entry.result < 0) formatText(percent, sizeof percent, "%3ld%%", -1L - long(entry.result));
  else copyText(percent, "  -%");
  char bytes[32], speed[32];
  formatBytes(size, bytes, sizeof bytes);
  formatBytes(rate, speed, sizeof speed);
  char line[kUriSize + 128];
  formatText(line, sizeof line, "[%d/%d] %s %s %s/s %s", index + 1, int(uriList.count.load()), percent, bytes, speed,
             entry.uri);
  drawLiveLine(line);
}

void printSummary() {
  int done, notModified, failed;
  {
    std::lock_guard<std::mutex> hold(stateGuard);
    done = doneCount;
    notModified = notModifiedCount;
    failed = failedCount;
  }
  beginOutput();
  std::fprintf(stdout, "完了 %d, 未更新 %d, 失敗 %d\n", done, notModified, failed);
  endOutput();
}
