// The count of allocations and resizes that are still to fail, set by memFailNext for tests
// and taken off one at a time by either system's memory block.
#include "platform/memblock_failures.h"

#include <atomic>

#include "platform/memblock.h"

namespace {

std::atomic<int> failuresPending{0};

}  // namespace

bool memFailThisOne() {
  int n = failuresPending.load();
  while (n > 0) {
    if (failuresPending.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

void memFailNext(int n) { failuresPending.store(n > 0 ? n : 0); }
