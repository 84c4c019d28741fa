// The shared store of download jobs: one growable, movable block of UriEntry records that
// the front end fills and edits and the worker reads and updates under short pins.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include "platform/memblock.h"
#include "urilist/uri_entry.h"

constexpr int kLockOwnerSlots = 8;

struct UriList {
  std::atomic<int32_t> count{0};  // entries in use; may be read without the guard
  int32_t capacity = 0;           // entries the block has room for
  uint32_t entrySize = sizeof(UriEntry);
  UriEntry* entries = nullptr;    // entry 0 while pinned; null once the last pin is given up
  MemHandle block = nullptr;      // none until the first growth
  uint32_t blockBytes = 0;        // capacity * entrySize
  uint32_t growStep = 100;        // growth step in entries
  std::atomic<uint32_t> reallocating{0};
  std::atomic<int32_t> lockCount{0};  // outstanding pins
  uint32_t guardReady = 0;
  std::recursive_mutex guard;     // taken inside every operation; re-entrant
  std::thread::id lockOwners[kLockOwnerSlots];  // who took pin k (a trace, read by nobody)
  int guardDepth = 0;             // how often the holder of guard has entered it
};

extern UriList uriList;
// The front end's one working entry, filled before it is appended or inserted.
extern UriEntry scratchEntry;

// Pins the block once more and returns entry 0; null when there is no block yet or the pin
// failed. Every successful lock needs one unlock.
UriEntry* lock(UriList& list);
// Gives up one pin; the last one clears list.entries. Does nothing without a block.
void unlock(UriList& list);

// Makes room for n more entries (growing by whole multiples of growStep) and, when source is
// given, copies n entries from it to the end. With noWait, growth while a pin is held fails
// at once; without it, it waits up to 5 s for the pins to go. 1 on success; a failed growth
// leaves the entries, count, capacity and block as they were. source must not point into
// the list itself.
int append(UriList& list, const UriEntry* source, int n, int noWait);
// Inserts a copy of entry so that it becomes entry index (0 <= index <= count). 1 or 0; on
// failure the entries and count are as they were.
int insertAt(UriList& list, const UriEntry& entry, int index, int noWait);
// Removes entry index (0 <= index < count), first copying it into out when out is given.
// 1 or 0; on failure nothing is removed and out is untouched.
int removeAt(UriList& list, int index, UriEntry* out);
// Frees the block once no pin is outstanding. Waits up to 5 s for the pins to go; then 0
// and nothing is freed. Also 0 when stray system pins had to be undone.
int release(UriList& list);
// release with the wait for outstanding pins given in milliseconds.
int releaseWithin(UriList& list, uint32_t waitMs);

// Appends one entry without waiting for pins. 1 or 0.
int appendOne(UriList& list, const UriEntry& entry);
// Reserves room for n entries in one growth (the list-file loader, before it appends the
// lines it counted). count stays as it was. 1 or 0.
int reserveEntries(UriList& list, int n, const UriEntry& scratch);

// Back to the start state, freeing any block whatever its pins. For tests.
void resetUriList(UriList& list);
