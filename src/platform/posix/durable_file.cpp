// Durable replacement on Linux: the new file is made with O_EXCL under a name no other
// writer uses, with the target's mode and owner, locked (flock) for as long as it is open,
// fsync'ed before the rename, and the folder is fsync'ed after it, so that the rename is on
// the disk as the Windows write-through move is. Temp files nobody holds are removed.
#include "platform/durable_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/durable_file_shared.h"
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

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Gives the new file fd the owner, group and permission bits of the target. The owner goes
// first, since a change of owner clears the set-id bits; a process that may not give the
// file away (EPERM) keeps its own owner and still sets the bits.
void takeOwnerAndMode(int fd, const struct stat& target) {
  struct stat mine;
  if (fstat(fd, &mine) == 0 && (mine.st_uid != target.st_uid || mine.st_gid != target.st_gid)) {
    const bool given = fchown(fd, target.st_uid, target.st_gid) == 0 || fchown(fd, uid_t(-1), target.st_gid) == 0;
    (void)given;  // neither: the file stays ours, with our group
  }
  fchmod(fd, target.st_mode & 07777);
}

}  // namespace

FILE* createTempBeside(const char* target, char* tempName, size_t tempNameSize) {
  if (!target || !*target || !tempName || tempNameSize == 0) return nullptr;
  tempName[0] = '\0';
  if (tempFailThisOne()) return nullptr;
  struct stat old;
  const bool carry = stat(target, &old) == 0 && S_ISREG(old.st_mode);
  for (int tries = 0; tries < 100; ++tries) {
    char unique[64];
    snprintf(unique, sizeof unique, ".%ld-%u-%llx.tmp", long(getpid()), tempCounter.fetch_add(1),
             static_cast<unsigned long long>(tickMs()));
    const std::string name = std::string(target) + unique;
    if (name.size() >= tempNameSize) return nullptr;
    // Owner-only until it has the target's owner and bits, so nobody else reads it meanwhile.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, carry ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // Held from here on. A cleaner that found it before the lock was taken may have removed
    // it: then the name no longer names this file, and another one is made.
    struct stat mine, named;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &mine) != 0 || stat(name.c_str(), &named) != 0 ||
        !sameFile(mine, named)) {
      close(fd);
      continue;
    }
    if (carry) takeOwnerAndMode(fd, old);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
      unlink(name.c_str());
      close(fd);
      return nullptr;
    }
    snprintf(tempName, tempNameSize, "%s", name.c_str());
    return file;
  }
  return nullptr;
}

int syncOpenFile(FILE* file) {
  if (!file) return 0;
  bool ok = fflush(file) == 0;
  ok = fsync(fileno(file)) == 0 && ok;
  return ok ? 1 : 0;
}

int syncAndClose(FILE* file) {
  if (!file) return 0;
  bool ok = syncOpenFile(file) != 0;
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

int appendToFileDurably(const char* path, const void* data, size_t size, uint64_t* sizeBefore) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return 0;
  }
  const off_t before = st.st_size;
  if (sizeBefore) *sizeBefore = uint64_t(before);
  // One write() of a regular file opened for appending lands whole at the end; the loop only
  // carries on after a signal cut it short. A full disk ends it, and what got in goes again.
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
  if (!ok && ftruncate(fd, before) == 0) fsync(fd);
  ok = close(fd) == 0 && ok;
  return ok ? 1 : 0;
}

int cutFileBack(const char* path, uint64_t size) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  bool ok = ftruncate(fd, off_t(size)) == 0;
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  return ok ? 1 : 0;
}

void removeStaleTempFiles(const char* target) {
  if (!target || !*target) return;
  const std::string folder = folderOf(target);
  const char* slash = strrchr(target, '/');
  const char* leaf = slash ? slash + 1 : target;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* item = readdir(dir)) {
    if (!isTempNameOf(leaf, item->d_name)) continue;
    const std::string name = folder + "/" + item->d_name;
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Its writer holds the lock for as long as it writes; a file nobody holds is left over.
    struct stat opened, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        lstat(name.c_str(), &named) == 0 && sameFile(opened, named))
      unlink(name.c_str());
    close(fd);
  }
  closedir(dir);
}
