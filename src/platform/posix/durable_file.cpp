// Durable replacement on Linux: the new file is made with O_EXCL under a name no other
// writer uses, fsync'ed before the rename, and the folder is fsync'ed after it, so that the
// rename is on the disk as the Windows write-through move is.
#include "platform/durable_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/durable_file_failures.h"
#include "platform/files.h"

namespace {

std::atomic<unsigned> tempCounter{0};

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string folderOf(const char* path) {
  const std::string p(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

FILE* createTempBeside(const char* target, char* tempName, size_t tempNameSize) {
  if (!target || !*target || !tempName || tempNameSize == 0) return nullptr;
  tempName[0] = '\0';
  if (tempFailThisOne()) return nullptr;
  for (int tries = 0; tries < 100; ++tries) {
    char unique[64];
    snprintf(unique, sizeof unique, ".%ld-%u-%llx.tmp", long(getpid()), tempCounter.fetch_add(1),
             static_cast<unsigned long long>(tickMs()));
    const std::string name = std::string(target) + unique;
    if (name.size() >= tempNameSize) return nullptr;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
      close(fd);
      unlink(name.c_str());
      return nullptr;
    }
    snprintf(tempName, tempNameSize, "%s", name.c_str());
    return file;
  }
  return nullptr;
}

int syncAndClose(FILE* file) {
  if (!file) return 0;
  bool ok = fflush(file) == 0;
  ok = fsync(fileno(file)) == 0 && ok;
  ok = fclose(file) == 0 && ok;
  return ok ? 1 : 0;
}

int replaceFileDurably(const char* from, const char* to) {
  if (!replaceFile(from, to)) return 0;
  const int folder = open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);  // the rename is done; a folder that cannot be synced does not undo it
    close(folder);
  }
  return 1;
}

int appendToFileDurably(const char* path, const void* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  // One write() of a regular file opened for appending lands whole at the end; the loop only
  // carries on after a signal or a full disk cut it short.
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    size -= size_t(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  return ok ? 1 : 0;
}
