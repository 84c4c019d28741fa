// The movable memory block on Windows: movable global memory, pinned with GlobalLock, the
// pin count read back from GlobalFlags, resized only while nothing is pinned.
#include "platform/memblock.h"

#include <windows.h>

#include "platform/memblock_failures.h"

MemHandle memAlloc(size_t bytes) {
  if (memFailThisOne()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes ? bytes : 1);
}

void* memPin(MemHandle block) { return block ? GlobalLock(static_cast<HGLOBAL>(block)) : nullptr; }

int memUnpin(MemHandle block) { return block && GlobalUnlock(static_cast<HGLOBAL>(block)) ? 1 : 0; }

unsigned memPinCount(MemHandle block) {
  if (!block) return 0;
  const UINT flags = GlobalFlags(static_cast<HGLOBAL>(block));
  if (flags == GMEM_INVALID_HANDLE) return 0;
  return flags & GMEM_LOCKCOUNT;
}

MemHandle memResize(MemHandle block, size_t bytes) {
  if (!block || memPinCount(block) != 0) {
    SetLastError(ERROR_LOCKED);
    return nullptr;
  }
  if (memFailThisOne()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Zero bytes with GMEM_MOVEABLE would discard the block rather than keep it.
  return GlobalReAlloc(static_cast<HGLOBAL>(block), bytes ? bytes : 1, GMEM_MOVEABLE | GMEM_ZEROINIT);
}

int memFree(MemHandle block) { return !block || GlobalFree(static_cast<HGLOBAL>(block)) == nullptr ? 1 : 0; }

