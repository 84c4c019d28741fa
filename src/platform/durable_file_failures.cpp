// The failures that tests ask of createTempBeside (tempFailNext), counted once for both
// systems' durable_file.cpp.
#include "platform/durable_file_failures.h"

#include <atomic>

#include "platform/durable_file.h"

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
