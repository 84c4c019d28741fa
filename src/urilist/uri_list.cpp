// The URI list store: growth of the movable block in whole steps, pins, and the moves that
// insert and remove entries. Every operation runs under the list's re-entrant guard.
#include "urilist/uri_list.h"

#include <cstring>
#include "platform/clock.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

UriList uriList;
UriEntry scratchEntry;

namespace {

constexpr uint32_t kLookMs = 50;
constexpr uint32_t kPinWaitMs = 5000;

// The guard, with the depth of the holder's entries so that a wait can give it up whole.
void enter(UriList& list) {
  list.guard.lock();
  ++list.guardDepth;
}
void leave(UriList& list) {
  --list.guardDepth;
  list.guard.unlock();
}

// Gives the guard up entirely for one look interval, then takes it again as deep as before,
// so that a pin holder on another thread can unlock meanwhile.
void pauseOutsideGuard(UriList& list) {
  const int depth = list.guardDepth;
  for (int i = 0; i < depth; ++i) leave(list);
  sleepMs(kLookMs);
  for (int i = 0; i < depth; ++i) enter(list);
}

char* entryAt(void* base, const UriList& list, int64_t index) {
  return static_cast<char*>(base) + index * int64_t(list.entrySize);
}

// Waits (under the guard) until nobody pins the block. With noWait it only looks once.
bool waitUnpinned(UriList& list, int noWait) {
  if (memPinCount(list.block) == 0) return true;
  if (noWait) return false;
  const uint64_t start = tickMs();
  bool unpinned = true;
  ++list.pinWaiters;
  while (memPinCount(list.block) != 0) {
    if (tickMs() - start >= kPinWaitMs) {
      unpinned = false;
      break;
    }
    pauseOutsideGuard(list);
  }
  --list.pinWaiters;
  return unpinned;
}

// The fallback when the block cannot be resized in place: a new block with the old bytes
// copied over. Null on failure, with the old block untouched.
MemHandle moveToNewBlock(MemHandle old, uint32_t oldBytes, uint32_t newBytes) {
  MemHandle fresh = memAlloc(newBytes);
  if (!fresh) return nullptr;
  void* to = memPin(fresh);
  void* from = memPin(old);
  if (!to || !from) {
    if (to) memUnpin(fresh);
    if (from) memUnpin(old);
    memFree(fresh);
    return nullptr;
  }
  memcpy(to, from, oldBytes);
  memUnpin(fresh);
  memUnpin(old);
  memFree(old);
  return fresh;
}

// Makes room for n more entries. Examples with growStep 100: count 100, capacity 100,
// n 1 -> capacity 200; n 150 -> capacity 300; count 50, capacity 100, n 50 -> no growth.
// Fails with everything unchanged.
bool makeRoom(UriList& list, int n, int noWait) {
  if (int64_t(list.count) + n <= list.capacity) return true;
  const uint64_t step = list.growStep ? list.growStep : 1;
  const uint64_t grow = (uint64_t(n) + step - 1) / step * step;
  const uint64_t newBytes = grow * list.entrySize + list.blockBytes;
  if (newBytes == 0) return true;
  // The block size is a 32-bit value and capacity a signed one: refuse what they cannot hold.
  if (newBytes > UINT32_MAX || int64_t(list.capacity) + int64_t(grow) > INT32_MAX) return false;

  MemHandle grown;
  if (!list.block) {
    grown = memAlloc(newBytes);
    if (!grown) return false;
  } else {
    if (!waitUnpinned(list, noWait)) return false;
    list.reallocating = 1;
    grown = memResize(list.block, newBytes);
    if (!grown) grown = moveToNewBlock(list.block, list.blockBytes, uint32_t(newBytes));
    list.reallocating = 0;
    if (!grown) return false;
  }
  list.block = grown;
  list.blockBytes = uint32_t(newBytes);
  list.capacity += int32_t(grow);
  return true;
}

}  // namespace

UriEntry* lock(UriList& list) {
  enter(list);
  const int32_t slot = list.lockCount;
  if (slot >= 0 && slot < kLockOwnerSlots) list.lockOwners[slot] = std::this_thread::get_id();
  // A reallocation runs entirely under the guard, so holding it here means none is under
  // way on another thread; the block can be pinned at once.
  UriEntry* pinned = nullptr;
  if (list.block) {
    pinned = static_cast<UriEntry*>(memPin(list.block));
    if (pinned) {
      list.entries = pinned;
      ++list.lockCount;
    }
  }
  leave(list);
  return pinned;
}

void unlock(UriList& list) {
  enter(list);
  // An unlock without a matching lock is ignored rather than taking somebody else's pin.
  if (list.block && list.lockCount > 0) {
    if (memUnpin(list.block) == 0) list.entries = nullptr;
    --list.lockCount;
  }
  leave(list);
}

int append(UriList& list, const UriEntry* source, int n, int noWait) {
  if (n < 0) return 0;
  enter(list);
  list.guardReady = 1;
  int ok = makeRoom(list, n, noWait) ? 1 : 0;
  if (ok && source && n > 0) {
    UriEntry* base = lock(list);
    if (base) {
      memcpy(entryAt(base, list, list.count), source, size_t(n) * list.entrySize);
      list.count += n;
      unlock(list);
    } else {
      ok = 0;
    }
  }
  leave(list);
  return ok;
}

int insertAt(UriList& list, const UriEntry& entry, int index, int noWait) {
  if (index < 0) return 0;
  // A copy first: the entry may live inside the block that is about to move.
  UriEntry copy;
  memcpy(&copy, &entry, sizeof copy);
  enter(list);
  int ok = 0;
  if (index <= list.count) {
    bool placed = false;
    bool room = true;
    if (list.count >= list.capacity) {
      room = append(list, &copy, 1, noWait) != 0;
      if (room) {
        if (list.count - index == 1) {
          placed = true;  // it belonged at the end and is there already
        } else {
          list.count -= 1;  // drop the appended copy; the room stays
        }
      }
    }
    if (placed) {
      ok = 1;
    } else if (room) {
      UriEntry* base = lock(list);
      if (base) {
        const int32_t count = list.count;
        memmove(entryAt(base, list, index + 1), entryAt(base, list, index), size_t(count - index) * list.entrySize);
        memcpy(entryAt(base, list, index), &copy, list.entrySize);
        list.count = count + 1;
        unlock(list);
        ok = 1;
      }
    }
  }
  leave(list);
  return ok;
}

int removeAt(UriList& list, int index, UriEntry* out) {
  if (index < 0) return 0;
  enter(list);
  int ok = 0;
  if (index < list.count) {
    UriEntry* base = lock(list);
    if (base) {
      if (out) memmove(out, entryAt(base, list, index), list.entrySize);
      const int32_t count = list.count - 1;
      if (index < count) {
        memmove(entryAt(base, list, index), entryAt(base, list, index + 1), size_t(count - index) * list.entrySize);
      }
      list.count = count;
      unlock(list);
      ok = 1;
    }
  }
  leave(list);
  return ok;
}

int releaseWithin(UriList& list, uint32_t waitMs) {
  // Wait for the pins to go; the last look is made under the guard, so that no new pin can
  // be taken between the look and the freeing.
  const uint64_t start = tickMs();
  for (bool waiting = false;; waiting = true) {
    enter(list);
    if (list.lockCount == 0) {
      if (waiting) --list.pinWaiters;
      break;
    }
    leave(list);
    if (!waiting) ++list.pinWaiters;
    if (tickMs() - start >= waitMs) {
      --list.pinWaiters;
      return 0;
    }
    sleepMs(kLookMs);
  }
  int result = 1;
  if (list.block) {
    while (memPinCount(list.block) != 0) {
      memUnpin(list.block);
      result = 0;
    }
    if (memFree(list.block)) {
      list.capacity = 0;
      list.count = 0;
      list.entries = nullptr;
      list.block = nullptr;
      list.blockBytes = 0;
      list.lockCount = 0;
    } else {
      result = 0;
    }
  }
  list.guardReady = 0;
  leave(list);
  return result;
}

int release(UriList& list) { return releaseWithin(list, kPinWaitMs); }

int appendOne(UriList& list, const UriEntry& entry) { return append(list, &entry, 1, 1); }

int reserveEntries(UriList& list, int n, const UriEntry& scratch) {
  if (n <= 0) return 1;
  enter(list);
  // One append with the step set to n grows an empty list to exactly n entries; the
  // appended copy is then dropped again, the room stays.
  const uint32_t savedStep = list.growStep;
  list.growStep = uint32_t(n);
  const int ok = append(list, &scratch, 1, 1);
  list.growStep = savedStep;
  if (ok) list.count -= 1;
  leave(list);
  return ok;
}

namespace {

bool isSkipped(int32_t result) { return result == Done || result == NotModified || result == Ignored; }

// Runs change on entry index under the guard, pinned. 1 when it ran and said so, else 0.
template <typename Change>
int withEntry(UriList& list, int32_t index, Change change) {
  enter(list);
  int ok = 0;
  if (index >= 0 && index < list.count) {
    UriEntry* base = lock(list);
    if (base) {
      ok = change(*reinterpret_cast<UriEntry*>(entryAt(base, list, index))) ? 1 : 0;
      unlock(list);
    }
  }
  leave(list);
  return ok;
}

}  // namespace

int readEntryCopy(UriList& list, int32_t index, UriEntry& out) {
  return withEntry(list, index, [&](UriEntry& e) {
    std::memcpy(&out, &e, sizeof out);
    return true;
  });
}

int writeEntryCopy(UriList& list, int32_t index, const UriEntry& in) {
  return withEntry(list, index, [&](UriEntry& e) {
    std::memcpy(&e, &in, sizeof e);
    return true;
  });
}

int32_t lookAtAllEntries(UriList& list, const std::function<void(const UriEntry* entries, int32_t count)>& look) {
  static_assert(sizeof(UriEntry) % alignof(UriEntry) == 0, "records follow one another");
  enter(list);
  int32_t seen = 0;
  const int32_t count = list.count;
  if (count > 0) {
    UriEntry* base = lock(list);
    seen = -1;
    if (base && list.entrySize == sizeof(UriEntry)) {
      try {
        look(base, count);
        seen = count;
      } catch (...) {
        // What look made is incomplete (no memory): the caller sees -1.
      }
    }
    if (base) unlock(list);
  } else {
    try {
      look(nullptr, 0);
    } catch (...) {
      seen = -1;
    }
  }
  leave(list);
  return seen;
}

int32_t takeUpNextEntry(UriList& list, int32_t from, UriEntry& out, char* nextUri, size_t nextUriSize) {
  if (nextUri && nextUriSize > 0) nextUri[0] = '\0';
  enter(list);
  int32_t taken = -1;
  const int32_t count = list.count;
  if (from < 0) from = 0;
  if (from < count) {
    UriEntry* base = lock(list);
    if (!base) {
      taken = -2;
    } else {
      auto at = [&](int32_t i) { return reinterpret_cast<UriEntry*>(entryAt(base, list, i)); };
      int32_t index = from;
      while (index < count && isSkipped(at(index)->result)) ++index;
      if (index < count) {
        std::memcpy(&out, at(index), sizeof out);
        at(index)->result = None;
        taken = index;
        for (int32_t next = index + 1; next < count; ++next) {
          if (isSkipped(at(next)->result)) continue;
          if (nextUri) copyTextN(nextUri, nextUriSize, at(next)->uri, strnlen(at(next)->uri, sizeof at(next)->uri - 1));
          break;
        }
      }
      unlock(list);
    }
  }
  leave(list);
  return taken;
}

int findPendingWithPrefix(UriList& list, int32_t from, const char* prefix, size_t prefixLength, int lookAhead,
                          char* out, size_t outSize) {
  if (out && outSize > 0) out[0] = '\0';
  if (prefixLength == 0) return 0;
  enter(list);
  int found = 0;
  const int32_t count = list.count;
  if (from < 0) from = 0;
  if (from < count) {
    if (UriEntry* base = lock(list)) {
      for (int32_t i = from; i < count && lookAhead > 0 && !found; ++i) {
        const UriEntry* e = reinterpret_cast<UriEntry*>(entryAt(base, list, i));
        if (isSkipped(e->result)) continue;
        --lookAhead;
        if (strnlen(e->uri, sizeof e->uri) < prefixLength || compareNoCaseN(e->uri, prefix, prefixLength) != 0)
          continue;
        found = 1;
        if (out) copyTextN(out, outSize, e->uri, strnlen(e->uri, sizeof e->uri - 1));
      }
      unlock(list);
    }
  }
  leave(list);
  return found;
}

int writeEntryResult(UriList& list, int32_t index, int32_t result, int32_t httpStatus) {
  return withEntry(list, index, [&](UriEntry& e) {
    e.result = result;
    e.httpStatus = httpStatus;
    return true;
  });
}

int writeEntryProgress(UriList& list, int32_t index, int32_t progress) {
  return withEntry(list, index, [&](UriEntry& e) {
    e.result = progress;
    return true;
  });
}

int appendEntryUri(UriList& list, int32_t index, const char* text) {
  if (!text) return 0;
  return withEntry(list, index, [&](UriEntry& e) {
    const size_t have = strnlen(e.uri, sizeof e.uri);
    const size_t add = std::strlen(text);
    if (have >= sizeof e.uri || have + add >= sizeof e.uri) return false;
    std::memcpy(e.uri + have, text, add + 1);
    return true;
  });
}

int toggleEntryIgnored(UriList& list, int32_t index, int32_t* newResult) {
  return withEntry(list, index, [&](UriEntry& e) {
    e.result = e.result == Ignored ? None : Ignored;
    if (newResult) *newResult = e.result;
    return true;
  });
}

void resetUriList(UriList& list) {
  enter(list);
  if (list.block) {
    while (memPinCount(list.block) != 0) memUnpin(list.block);
    memFree(list.block);
  }
  list.count = 0;
  list.capacity = 0;
  list.entrySize = sizeof(UriEntry);
  list.entries = nullptr;
  list.block = nullptr;
  list.blockBytes = 0;
  list.growStep = 100;
  list.reallocating = 0;
  list.lockCount = 0;
  list.guardReady = 0;
  list.pinWaiters = 0;
  for (auto& owner : list.lockOwners) owner = std::thread::id();
  leave(list);
}
