// The durable finish on Linux: fsync of a file or syncfs of its whole file system, rename
// (renameat2 with RENAME_NOREPLACE where a file must not be replaced) and fsync of a folder.
#include "platform/durable_finish.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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

int flushFileSystem(FILE* file) {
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
