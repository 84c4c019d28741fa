// Lock files on Linux: flock() on the lock file, which belongs to the open file (not the
// process), so two handles in one process exclude each other as two processes do.
#include "platform/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"

namespace {
constexpr uint32_t kLookMs = 10;
}  // namespace

int takeFileLock(const char* path, uint32_t waitMs, FileLock& lock) {
  lock.handle = -1;
  if (!path || !*path) return FILE_LOCK_NO_LOCK_FILE;
  const std::string name = std::string(path) + ".lock";
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return FILE_LOCK_NO_LOCK_FILE;
  const uint64_t start = tickMs();
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock.handle = fd;
      return FILE_LOCK_TAKEN;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (tickMs() - start >= waitMs) {
      close(fd);
      return FILE_LOCK_HELD_ELSEWHERE;
    }
    sleepMs(kLookMs);
  }
  close(fd);
  return FILE_LOCK_NO_LOCK_FILE;
}

void releaseFileLock(FileLock& lock) {
  if (lock.handle < 0) return;
  const int fd = int(lock.handle);
  flock(fd, LOCK_UN);
  close(fd);
  lock.handle = -1;
}
