// File services on Linux: C streams, a rename that never replaces its target (as MoveFile),
// file times as FILETIME, lexical full paths and the program folder ~/.config/korvane/.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Wraps POSIX calls so that callers see 1 for success and 0 for failure, with the reason usually
// left in errno for lastSystemError, which has to be asked before another call overwrites it.
// Paths built here as strings leave through copyOut, which refuses a buffer that is too small
// instead of cutting the text. File times pass through toFileTime and toTimespec in both
// directions. The settings folder is built on programFolder, which also creates the folder on disk
// as a side effect.
const char kPathSeparator = '/';
const char kPathSeparatorText[] = "/";

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// Unix time 0 thus becomes 11644473600 * 10000000 = 116444736000000000 ticks of 100 ns.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

int toFileTime(const struct timespec& ts, FileTime& out) {
  const int64_t since1601 = static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970;
  // A time before 1601 would wrap to a huge value in the unsigned FileTime, so it is refused;
  // errno is not set for this case.
  if (since1601 < 0) return 0;
  out = makeFileTime(uint64_t(since1601) * kTicksPerSecond + uint64_t(ts.tv_nsec) / 100);
  return 1;
}

struct timespec toTimespec(const FileTime& t) {
  const uint64_t v = fileTimeValue(t);
  struct timespec ts;
  // The subtraction is signed, so times before 1970 work: 116444735995000000 ticks give
  // 11644473599 whole seconds, hence tv_sec -1, and the remainder of 5000000 gives tv_nsec
  // 500000000, half a second before 1970. The nanoseconds stay non-negative, as the system
  // requires.
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(v / kTicksPerSecond) - kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>(v % kTicksPerSecond) * 100;
  return ts;
}

int copyOut(const std::string& text, char* out, size_t outSize) {
  // Equality fails too, because the terminating zero needs a byte: 10 characters need an outSize
  // of 11.
  if (text.size() >= outSize) {
    errno = ENAMETOOLONG;
    return 0;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

// Makes the folder and its missing parents.
void makeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    // Starting at 1 skips the leading slash, so no empty name is tried: "/home/a" makes "/home",
    // then "/home/a" when i reaches the end. Folders that exist already are passed over; another
    // error ends the walk silently.
    if (i == path.size() || path[i] == '/') {
      const std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

std::string homeFolder() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r also returns 0 when the user has no entry, hence the test of found. pw_dir points
  // into buffer, so it has to be copied into the returned string before the buffer goes.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return std::string();
}

}  // namespace

FILE* openFile(const char* path, const char* mode) { return fopen(path, mode); }

int renameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) return 1;
  // Only a kernel without the call or a file system without the flag leads to the fallback; other
  // errors, such as EEXIST, are the final answer.
  if (errno != ENOSYS && errno != EINVAL) return 0;
#endif
  // The file system cannot rename without replacing: a new link fails when the target
  // exists, and the old name goes only once the new one is in place.
  struct stat st;
  if (lstat(from, &st) != 0) return 0;
  // A folder cannot be hard-linked, so its target is looked up first. lstat makes a dangling
  // symbolic link count as an existing target.
  if (S_ISDIR(st.st_mode)) {
    struct stat target;
    if (lstat(to, &target) == 0) {
      errno = EEXIST;
      return 0;
    }
    return rename(from, to) == 0 ? 1 : 0;
  }
  if (link(from, to) != 0) return 0;
  if (unlink(from) != 0) {
    const int saved = errno;
    // Takes the new name away again so that a failed move does not leave the file under two names;
    // errno is saved because this unlink may change it.
    unlink(to);
    errno = saved;
    return 0;
  }
  return 1;
}

int deleteFile(const char* path) { return unlink(path) == 0 ? 1 : 0; }

int makeFolder(const char* path) {
  if (mkdir(path, 0777) == 0) return 1;
  // An existing folder counts as success, while a file of that name does not.
  if (errno == EEXIST && isFolder(path)) return 1;
  return 0;
}

int fileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

int isFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int fileIsReadOnly(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const uid_t user = geteuid();
  // Root is not held back by permission bits, so for root the file counts as read-only only when
  // nobody has a write bit.
  if (user == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
  // Just one class of bits decides, in the order owner, group, others. With mode 0466 the owner
  // gets 1 here although group and others may write.
  if (st.st_uid == user) return (st.st_mode & S_IWUSR) == 0 ? 1 : 0;
  bool inGroup = st.st_gid == getegid();
  gid_t groups[256];
  // The list may leave out the effective group, which is why that one is compared beforehand. On
  // failure n is -1 and the loop does not run.
  const int n = getgroups(256, groups);
  for (int i = 0; i < n && !inGroup; ++i) inGroup = groups[i] == st.st_gid;
  if (inGroup) return (st.st_mode & S_IWGRP) == 0 ? 1 : 0;
  return (st.st_mode & S_IWOTH) == 0 ? 1 : 0;
}

int fileSize(const char* path, uint64_t& size) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return 0;
  }
  size = static_cast<uint64_t>(st.st_size);
  return 1;
}

int getFileTime(const char* path, FileTime& lastWrite) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  return toFileTime(st.st_mtim, lastWrite);
}

int setFileTime(const char* path, const FileTime& lastWrite) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; tv_sec is ignored with this marker.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = toTimespec(lastWrite);
  return utimensat(AT_FDCWD, path, times, 0) == 0 ? 1 : 0;
}

int setStreamFileTime(FILE* file, const FileTime& lastWrite) {
  // Data still in the stream's buffer would change the time again when written.
  if (!file || fflush(file) != 0) return 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = toTimespec(lastWrite);
  return futimens(fileno(file), times) == 0 ? 1 : 0;
}

// Lexical, as GetFullPathName: relative paths join the current folder, "." and ".." segments
// and repeated separators are folded; links are not followed. A trailing separator stays.
int fullPath(const char* path, char* out, size_t outSize) {
  if (!path || !*path || outSize == 0) {
    errno = EINVAL;
    return 0;
  }
  std::string input;
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    input = cwd;
    input += '/';
  }
  input += path;
  std::string result;
  size_t i = 0;
  while (i < input.size()) {
    while (i < input.size() && input[i] == '/') ++i;
    size_t end = input.find('/', i);
    if (end == std::string::npos) end = input.size();
    const std::string segment = input.substr(i, end - i);
    i = end;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      const size_t slash = result.rfind('/');
      // For "/a/b/../c" the result shrinks from "/a/b" to "/a" and then grows to "/a/c". At the
      // root the result is already empty and stays so, which makes "/.." come out as "/".
      result.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    result += '/';
    result += segment;
  }
  if (result.empty()) {
    result.assign(1, '/');
  } else if (input.back() == '/') {
    result += '/';
  }
  return copyOut(result, out, outSize);
}

int currentFolder(char* out, size_t outSize) {
  if (outSize == 0) return 0;
  // A buffer that is too small makes getcwd fail rather than shorten the path.
  return getcwd(out, outSize) ? 1 : 0;
}

int programFolder(char* out, size_t outSize) {
  const std::string home = homeFolder();
  if (home.empty()) {
    errno = ENOENT;
    return 0;
  }
  std::string folder = home;
  if (folder.back() != '/') folder += '/';
  folder += ".config/korvane";
  makeFolders(folder);
  folder += '/';
  return copyOut(folder, out, outSize);
}

int programPath(char* out, size_t outSize) {
  char link[4096];
  // readlink writes no terminating zero, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return 0;
  link[n] = '\0';
  return copyOut(link, out, outSize);
}

int isAbsolutePath(const char* path) { return path[0] == '/' ? 1 : 0; }

int fileIdentity(const char* path, FileIdentity& id) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  return 1;
}

int systemSettingsFolder(char* out, size_t outSize) {
  char folder[4096];
  if (!programFolder(folder, sizeof folder)) return 0;
  const size_t n = strlen(folder);
  // Drops the separator that programFolder appends; the length test keeps a lone "/" whole.
  if (n > 1) folder[n - 1] = '\0';
  return copyOut(folder, out, outSize);
}

uint32_t lastSystemError() { return static_cast<uint32_t>(errno); }

int lookAtFile(const char* path, FileFacts& facts) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  facts.size = uint64_t(st.st_size);
  facts.id.volume = uint64_t(st.st_dev);
  facts.id.index = uint64_t(st.st_ino);
  // Size and identity are already filled in when the time cannot be converted and 0 is returned.
  return toFileTime(st.st_mtim, facts.lastWrite);
}

int streamIdentity(FILE* file, FileIdentity& id) {
  struct stat st;
  if (!file || fstat(fileno(file), &st) != 0) return 0;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  return 1;
}

// ENOTDIR counts as missing because a parent in the path is not a folder, so nothing can exist
// below it.
int fileMissingError(uint32_t code) { return code == ENOENT || code == ENOTDIR ? 1 : 0; }
