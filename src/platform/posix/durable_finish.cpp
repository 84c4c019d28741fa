// The durable finish on Linux: fsync of a file or syncfs of its whole file system, rename
// (renameat2 with RENAME_NOREPLACE where a file must not be replaced) and fsync of a folder.
#include "platform/durable_finish.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/durable_file_shared.h"
#include "platform/files.h"

int flushFileData(FILE* file) {
  if (finishFlushFails()) {
    errno = EIO;
    return 0;
  }
  return file && fsync(fileno(file)) == 0 ? 1 : 0;
}

namespace {

// Data beyond the caller's own that a flush of the whole file system may wait for.
constexpr uint64_t kOthersDataLimit = 64ull << 20;

// The bytes the system still has to write to its disks (Dirty and Writeback of
// /proc/meminfo); 0 when they cannot be told.
uint64_t unwrittenBytes() {
  FILE* info = fopen("/proc/meminfo", "re");
  if (!info) return 0;
  char line[128];
  uint64_t total = 0;
  while (fgets(line, sizeof line, info)) {
    unsigned long long kib;
    if (sscanf(line, "Dirty: %llu kB", &kib) == 1 || sscanf(line, "Writeback: %llu kB", &kib) == 1)
      total += uint64_t(kib) * 1024;
  }
  fclose(info);
  return total;
}

}  // namespace

int flushFileSystem(FILE* file, uint64_t ownBytes) {
  // Other programs' data waiting to be written (a large copy beside the run) would hold the
  // flush up for as long as that takes.
  if (unwrittenBytes() > ownBytes + kOthersDataLimit) return -1;
  if (finishFlushFails()) {
    errno = EIO;
    return 0;
  }
  return file && syncfs(fileno(file)) == 0 ? 1 : 0;
}

uint64_t fileSystemOf(FILE* file) {
  struct stat st;
  if (!file || fstat(fileno(file), &st) != 0) return 0;
  return uint64_t(st.st_dev) + 1;
}

int renameFinished(const char* from, const char* to, int replace) {
  if (finishRenameFails()) {
    errno = EIO;
    return 0;
  }
  return replace ? replaceFile(from, to) : renameNoReplace(from, to);
}

int flushFolder(const char* folder) {
  const int fd = open(folder && *folder ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int flushed = fsync(fd) == 0 ? 1 : 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  return flushed;
}

void lowerThreadPriority() {
  // On Linux a nice value belongs to a thread: its id is taken as the process of PRIO_PROCESS.
  (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
}
