// The locked stream on Linux: flock on the open file, which excludes every other open file
// description of the same file, also within one process.
#include "platform/stream_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* openLockedStream(const char* path, int create, int& status) {
  status = STREAM_LOCK_FAILED;
  // The file may be renamed away between the open and the lock (its writer finished and gave
  // it its final name): the lock then sits on a file that no longer bears the name, and the
  // name is opened again.
  for (int tries = 0; tries < 16; ++tries) {
    const int fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      if (saved == EWOULDBLOCK) status = STREAM_LOCK_TAKEN;
      return nullptr;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      FILE* file = fdopen(fd, "r+b");
      if (!file) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
      }
      status = STREAM_LOCK_HELD;
      return file;
    }
    close(fd);
  }
  errno = EBUSY;
  return nullptr;
}

int truncateStream(FILE* file) {
  if (!file || fflush(file) != 0) return 0;
  // A file that is empty already (a new one) is left as it is: on ext4 a truncation to zero
  // makes the close start writing the file out at once (its safeguard for files replaced by
  // truncation), a cost per download that buys nothing here.
  struct stat held;
  if (fstat(fileno(file), &held) != 0 || held.st_size != 0) {
    if (ftruncate(fileno(file), 0) != 0) return 0;
  }
  rewind(file);
  return 1;
}

int cutStreamTo(FILE* file, uint64_t size) {
  if (!file || fflush(file) != 0) return 0;
  return ftruncate(fileno(file), off_t(size)) == 0 ? 1 : 0;
}

int writeStreamAt(FILE* file, uint64_t offset, const void* data, size_t size) {
  if (!file) return 0;
  const int fd = fileno(file);
  const char* from = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, from, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    from += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
  return 1;
}
