// The parts of durable writing that are the same on both systems: the finish of a temp file,
// the form of temp names and the failures that tests ask of createTempBeside (tempFailNext)
// and of the durable finish of downloads (finishFailNext).
#include "platform/durable_file_shared.h"

#include <atomic>
#include <cstring>

#include "platform/durable_file.h"
#include "platform/durable_finish.h"
#include "platform/files.h"

namespace {
std::atomic<int> failuresPending{0};
std::atomic<int> flushFailuresPending{0};
std::atomic<int> renameFailuresPending{0};

// Counts one failure off pending when one is due.
bool takeFailure(std::atomic<int>& pending) {
  int n = pending.load();
  while (n > 0) {
    if (pending.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// Skips a run of digits (hex when hex is set) at p; null when there is none.
const char* skipDigits(const char* p, bool hex) {
  const char* start = p;
  while ((*p >= '0' && *p <= '9') || (hex && ((*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')))) ++p;
  return p == start ? nullptr : p;
}
}  // namespace

bool tempFailThisOne() { return takeFailure(failuresPending); }

void tempFailNext(int n) { failuresPending.store(n > 0 ? n : 0); }

bool finishFlushFails() { return takeFailure(flushFailuresPending); }
bool finishRenameFails() { return takeFailure(renameFailuresPending); }

void finishFailNext(int flushes, int renames) {
  flushFailuresPending.store(flushes > 0 ? flushes : 0);
  renameFailuresPending.store(renames > 0 ? renames : 0);
}

bool isTempNameOf(const char* leaf, const char* candidate) {
  const size_t n = std::strlen(leaf);
  if (std::strncmp(candidate, leaf, n) != 0 || candidate[n] != '.') return false;
  const char* p = skipDigits(candidate + n + 1, false);
  if (!p || *p != '-' || !(p = skipDigits(p + 1, false)) || *p != '-' || !(p = skipDigits(p + 1, true))) return false;
  return std::strcmp(p, ".tmp") == 0;
}

int finishTempFile(FILE* temp, const char* tempName, const char* target, const void* data, size_t size, int sweep) {
  bool ok = std::fwrite(data, 1, size, temp) == size;
  ok = syncOpenFile(temp) != 0 && ok;
  // Renamed while still open, so that it stays held until it has its final name; once it
  // has that name the write is done, whatever the close says.
  ok = ok && replaceFileDurably(tempName, target);
  std::fclose(temp);
  if (!ok) {
    deleteFile(tempName);
    return 0;
  }
  if (sweep) removeStaleTempFiles(target);
  return 1;
}
