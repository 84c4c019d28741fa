// The shared store of download jobs: one growable, movable block of UriEntry records that
// the front end fills and edits and the worker reads and updates. Entry fields are read and
// written through the calls below that run under the list's guard, never through a bare pin.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include "platform/memblock.h"
#include "urilist/uri_entry.h"

constexpr int kLockOwnerSlots = 8;

struct UriList {
  std::atomic<int32_t> count{0};  // entries in use; may be read without the guard
  int32_t capacity = 0;           // entries the block has room for
  uint32_t entrySize = sizeof(UriEntry);
  UriEntry* entries = nullptr;  // entry 0 while pinned; null once the last pin is given up
  MemHandle block = nullptr;    // none until the first growth
  uint32_t blockBytes = 0;      // capacity * entrySize
  uint32_t growStep = 100;      // growth step in entries
  std::atomic<uint32_t> reallocating{0};
  std::atomic<int32_t> lockCount{0};  // outstanding pins
  uint32_t guardReady = 0;
  std::recursive_mutex guard;                   // taken inside every operation; re-entrant
  std::thread::id lockOwners[kLockOwnerSlots];  // who took pin k (a trace, read by nobody)
  int guardDepth = 0;                           // how often the holder of guard has entered it
  // Threads waiting in append or release for the pins to go (a trace: tests hand a pin over
  // only once the other side waits for it).
  std::atomic<int32_t> pinWaiters{0};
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

// Entry field access shared by the window thread and the worker. Each call runs wholly under
// the list's guard, so it is exclusive against every other call here and every store
// operation (append, insertAt, removeAt, release); none of them waits for anything or calls
// out (no front-end call), so the caller tells the front end after the call has returned.
// Indexes are checked against count; a call on an index outside the list does nothing and
// returns 0, as does a list that cannot be pinned.

// Copies entry index into out (the row a front end paints, the entry a command opens).
// 1, or 0 with out untouched.
int readEntryCopy(UriList& list, int32_t index, UriEntry& out);
// Replaces entry index with in (an entry edited in the save dialog). 1 or 0.
int writeEntryCopy(UriList& list, int32_t index, const UriEntry& in);
// Hands every entry, in order and in place (no copy), to look while the list is pinned under
// its guard (entries: count records one after the other; null when count is 0). look must
// not call into the list or out to a front end. The count, or -1 when there are entries but
// the list cannot be pinned (look is then not called) or look threw (no memory).
int32_t lookAtAllEntries(UriList& list, const std::function<void(const UriEntry* entries, int32_t count)>& look);
// The worker's start of an entry, in one step: from index `from` on, the first entry whose
// result is not Done, NotModified or Ignored is copied into out and its result set to 0;
// the URI of the next such entry after it goes into nextUri (empty when there is none).
// Returns the entry's index; -1 when no entry is left; -2 when the list cannot be pinned.
int32_t takeUpNextEntry(UriList& list, int32_t from, UriEntry& out, char* nextUri, size_t nextUriSize);
// With several workers: whether one of the first lookAhead entries from index `from` on whose
// result is not Done, NotModified or Ignored has a URI that begins with the prefixLength
// bytes of prefix (compared without regard to case). Its URI goes into out ("" when none).
// 1 or 0 (also when the list cannot be pinned).
int findPendingWithPrefix(UriList& list, int32_t from, const char* prefix, size_t prefixLength, int lookAhead,
                          char* out, size_t outSize);
// The worker's final outcome of entry index: result and httpStatus. 1 or 0.
int writeEntryResult(UriList& list, int32_t index, int32_t result, int32_t httpStatus);
// The worker's progress value of entry index (a negative result, -1 - percent). 1 or 0.
int writeEntryProgress(UriList& list, int32_t index, int32_t progress);
// Appends text to the URI of entry index (the worker's "<name>" after a title rename). 1, or
// 0 when it would not fit (the URI is then unchanged).
int appendEntryUri(UriList& list, int32_t index, const char* text);
// The ignore command: an entry marked Ignored (14) becomes 0, any other becomes Ignored.
// Allowed during a run; a mark set on the entry being fetched is replaced by the worker's
// next write of it (progress or outcome), since that entry is the worker's. The new result
// goes to newResult when given. 1 or 0.
int toggleEntryIgnored(UriList& list, int32_t index, int32_t* newResult = nullptr);

// Back to the start state, freeing any block whatever its pins. For tests.
void resetUriList(UriList& list);
