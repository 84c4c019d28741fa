// The movable memory block on Linux: a small header (size and pin count) in front of the
// data, resized with realloc only while no pin is held, as the Windows movable blocks are.
#include "platform/memblock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memblock_failures.h"

namespace {

struct BlockHeader {
  size_t size;
  std::atomic<unsigned> pins;
};

// The data starts behind the header, aligned for any type.
constexpr size_t kHeaderBytes = (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                alignof(std::max_align_t);

BlockHeader* header(MemHandle block) { return static_cast<BlockHeader*>(block); }
char* data(MemHandle block) { return static_cast<char*>(block) + kHeaderBytes; }

}  // namespace

MemHandle memAlloc(size_t bytes) {
  if (memFailThisOne() || bytes > size_t(-1) - kHeaderBytes) return nullptr;
  void* raw = calloc(1, kHeaderBytes + bytes);
  if (!raw) return nullptr;
  BlockHeader* h = new (raw) BlockHeader;
  h->size = bytes;
  h->pins.store(0);
  return raw;
}

void* memPin(MemHandle block) {
  if (!block) return nullptr;
  header(block)->pins.fetch_add(1);
  return data(block);
}

int memUnpin(MemHandle block) {
  if (!block) return 0;
  BlockHeader* h = header(block);
  unsigned n = h->pins.load();
  while (n > 0) {
    if (h->pins.compare_exchange_weak(n, n - 1)) return n - 1 > 0 ? 1 : 0;
  }
  return 0;  // was not pinned
}

unsigned memPinCount(MemHandle block) { return block ? header(block)->pins.load() : 0; }

MemHandle memResize(MemHandle block, size_t bytes) {
  if (!block || header(block)->pins.load() != 0) return nullptr;
  if (memFailThisOne() || bytes > size_t(-1) - kHeaderBytes) return nullptr;
  const size_t oldSize = header(block)->size;
  void* raw = realloc(block, kHeaderBytes + bytes);
  if (!raw) return nullptr;
  if (bytes > oldSize) memset(static_cast<char*>(raw) + kHeaderBytes + oldSize, 0, bytes - oldSize);
  header(raw)->size = bytes;
  return raw;
}

int memFree(MemHandle block) {
  if (block) {
    header(block)->~BlockHeader();
    free(block);
  }
  return 1;
}

