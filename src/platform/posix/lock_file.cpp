// Lock files on Linux: flock() on the lock file, which belongs to the open file (not the
// process), so two handles in one process exclude each other as two processes do. The lock
// file is opened for reading only, which is all flock() needs, and unlinked before unlock.
#include "platform/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"

namespace {

constexpr uint32_t kLookMs = 10;

// Whether the name still names the file open as fd (it was not removed or replaced).
bool stillNamed(int fd, const char* name) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(name, &named) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

int takeFileLock(const char* path, uint32_t waitMs, FileLock& lock) {
  lock.handle = -1;
  lock.name.clear();
  if (!path || !*path) return FILE_LOCK_NO_LOCK_FILE;
  const std::string name = std::string(path) + ".lock";
  const uint64_t start = tickMs();
  for (;;) {
    const int fd = open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return FILE_LOCK_NO_LOCK_FILE;
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        close(fd);
        return FILE_LOCK_NO_LOCK_FILE;
      }
      if (tickMs() - start >= waitMs) {
        close(fd);
        return FILE_LOCK_HELD_ELSEWHERE;
      }
      sleepMs(kLookMs);
    }
    if (stillNamed(fd, name.c_str())) {
      lock.handle = fd;
      lock.name = name;
      lock.removable = true;
      return FILE_LOCK_TAKEN;
    }
    close(fd);  // the holder before us removed it: take the one under the name now
  }
}

void releaseFileLock(FileLock& lock) {
  if (lock.handle < 0) return;
  const int fd = int(lock.handle);
  if (lock.removable) unlink(lock.name.c_str());  // a folder that refuses it leaves the file; the lock still ends
  flock(fd, LOCK_UN);
  close(fd);
  lock.handle = -1;
  lock.name.clear();
}
