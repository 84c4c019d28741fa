// The parts of durable writing that are the same on both systems: the finish of a temp file
// and the failures that tests ask of createTempBeside (tempFailNext).
#include "platform/durable_file_failures.h"

#include <atomic>

#include "platform/durable_file.h"
#include "platform/files.h"

namespace {
std::atomic<int> failuresPending{0};
}  // namespace

bool tempFailThisOne() {
  int n = failuresPending.load();
  while (n > 0) {
    if (failuresPending.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

void tempFailNext(int n) { failuresPending.store(n > 0 ? n : 0); }

int finishTempFile(FILE* temp, const char* tempName, const char* target, const void* data, size_t size) {
  bool ok = std::fwrite(data, 1, size, temp) == size;
  ok = syncAndClose(temp) != 0 && ok;
  if (ok && replaceFileDurably(tempName, target)) return 1;
  deleteFile(tempName);
  return 0;
}
