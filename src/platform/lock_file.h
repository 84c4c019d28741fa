// Locks between runs (and between threads with their own handles) on one file that is read,
// changed and written back: the settings file and the list file. The lock lives on a lock
// file beside the file, named after it with ".lock" appended, because the file itself is
// replaced by a rename on every write and a lock on it would stay with the old copy. The
// lock file exists only while its lock is held: the holder removes it before letting go.
#pragma once
#include <cstdint>
#include <string>

struct FileLock {
  intptr_t handle = -1;    // the open lock file while the lock is held; -1 otherwise
  std::string name;        // the lock file's name while the lock is held
  bool removable = false;  // the lock file may be removed at release (Windows: opened with write access)
};

enum FileLockResult : int {
  FILE_LOCK_TAKEN = 1,
  FILE_LOCK_HELD_ELSEWHERE = 0,  // another holder kept it for the whole wait
  FILE_LOCK_NO_LOCK_FILE = -1,   // the lock file could not be made or opened (lock not held)
};

// Takes the exclusive lock for path, trying for at most waitMs (0: one try). The lock file
// is made when missing; one that may only be read locks as well (the lock needs no write
// access). Once locked, the lock file must still be the one under its name (a holder that
// let go removed it, and a new one may have been made since); otherwise it is opened and
// locked anew. Returns a FileLockResult; lock is held only after FILE_LOCK_TAKEN. A second
// take of the same path in one process waits like any other.
int takeFileLock(const char* path, uint32_t waitMs, FileLock& lock);
// Gives up a lock taken by takeFileLock, removing its lock file first (a waiter that then
// gets the lock on the removed file sees that it is no longer under its name and tries
// again); does nothing for a lock not held.
void releaseFileLock(FileLock& lock);
