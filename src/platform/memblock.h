// The movable memory block behind the URI list: allocate, pin with a count, resize only
// while nothing is pinned, free. On Windows these are the movable global memory calls.
#pragma once
#include <cstddef>

using MemHandle = void*;

MemHandle memAlloc(size_t bytes);               // null on failure
void* memPin(MemHandle block);                  // the address, or null; counts one pin
// Releases one pin. Returns 1 while pins remain, 0 when none remains (as GlobalUnlock).
int memUnpin(MemHandle block);
unsigned memPinCount(MemHandle block);
// Resizes an unpinned block; the handle may change. Null on failure (the old block stays valid).
MemHandle memResize(MemHandle block, size_t bytes);
int memFree(MemHandle block);                   // 1 on success

// For tests: the next n allocations or resizes fail.
void memFailNext(int n);
