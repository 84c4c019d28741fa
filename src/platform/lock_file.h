// Locks between runs (and between threads with their own handles) on one file that is read,
// changed and written back: the settings file and the list file. The lock lives on a lock
// file beside the file, named after it with ".lock" appended, because the file itself is
// replaced by a rename on every write and a lock on it would stay with the old copy.
#pragma once
#include <cstdint>

struct FileLock {
  intptr_t handle = -1;  // the open lock file while the lock is held; -1 otherwise
};

enum FileLockResult : int {
  FILE_LOCK_TAKEN = 1,
  FILE_LOCK_HELD_ELSEWHERE = 0,  // another holder kept it for the whole wait
  FILE_LOCK_NO_LOCK_FILE = -1,   // the lock file could not be made or opened (lock not held)
};

// Takes the exclusive lock for path, trying for at most waitMs (0: one try). The lock file
// is made when missing and left in place afterwards: removing it would let a waiter lock a
// file that no longer has a name. Returns a FileLockResult; lock is held only after
// FILE_LOCK_TAKEN. A second take of the same path in one process waits like any other.
int takeFileLock(const char* path, uint32_t waitMs, FileLock& lock);
// Gives up a lock taken by takeFileLock; does nothing for a lock not held.
void releaseFileLock(FileLock& lock);
