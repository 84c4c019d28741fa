// File services by name (names in the program's code page; converted to UTF-16 on Windows):
// C streams, rename without replacing, delete, folders, sizes and file times, paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "platform/clock.h"

// The path separator of this build ('\\' on Windows, '/' on Linux) and as a text.
extern const char kPathSeparator;
extern const char kPathSeparatorText[];

// Opens a C stream; mode as for fopen ("rb", "wb", "ab", "a", "r+b", ...). Null on failure.
FILE* openFile(const char* path, const char* mode);
// Renames a file or folder; never replaces an existing target. 1 on success, 0 on failure.
int renameNoReplace(const char* from, const char* to);
// Renames a file over an existing one (or to a free name), so readers see either the old
// or the new file, never a half-written one. 1 on success, 0 on failure.
int replaceFile(const char* from, const char* to);
int deleteFile(const char* path);
// Makes one folder (its parent must exist). 1 on success or when it already exists as a folder.
int makeFolder(const char* path);
int fileExists(const char* path);  // 1 for a file or a folder
int isFolder(const char* path);
// 1 when path is an existing file that its owner marked as not to be written for us: on
// Linux its mode has no write bit for this process's user or group (any write bit for
// root, who is not held by the bits), on Windows the read-only attribute. Its folder may
// still allow a rename over it; callers that replace files ask this first.
int fileIsReadOnly(const char* path);
// Size of a file; 0 result when it does not exist or cannot be read.
int fileSize(const char* path, uint64_t& size);
// Last-write time of a file as a UTC FILETIME, read and set.
int getFileTime(const char* path, FileTime& lastWrite);
int setFileTime(const char* path, const FileTime& lastWrite);
// Same, on an open stream (for the file being written).
int setStreamFileTime(FILE* file, const FileTime& lastWrite);

// Makes a path full (relative to the current folder). Returns 0 when it fails or does not fit.
int fullPath(const char* path, char* out, size_t outSize);
// The current folder, without a trailing separator unless it is a root. 0 on failure.
int currentFolder(char* out, size_t outSize);
// The folder of the running program's settings and default list, ending in the separator:
// beside the executable on Windows, ~/.config/korvane/ on Linux (made when first needed).
int programFolder(char* out, size_t outSize);
// The full path of the running program's executable. 0 when it cannot be told or does not fit.
int programPath(char* out, size_t outSize);
// Whether path names its place without the current folder: on Windows a drive letter and
// ':' ("C:\x", also the drive-relative "C:x"), a UNC name or a leading '\' or '/'; on
// Linux a leading '/'.
int isAbsolutePath(const char* path);
// What tells one existing file or folder from every other, however it is named (another
// case, a short name, a link): its volume and its file number there.
struct FileIdentity {
  uint64_t volume;
  uint64_t index;
};
// The identity of an existing file or folder. 0 when it does not exist or cannot be read.
int fileIdentity(const char* path, FileIdentity& id);
// What one look at an existing file tells: its size, last-write time (UTC) and identity.
struct FileFacts {
  uint64_t size;
  FileTime lastWrite;
  FileIdentity id;
};
// Looks at path once (one stat on Linux, one open without access rights on Windows). 0 when
// it does not exist or cannot be read; lastSystemError tells which (fileMissingError).
int lookAtFile(const char* path, FileFacts& facts);
// The identity of an open stream's file. 0 when it cannot be read.
int streamIdentity(FILE* file, FileIdentity& id);
// Whether a system error code says that a file or its folder does not exist.
int fileMissingError(uint32_t code);

// Where a settings file named without a folder lives: the Windows folder on Windows,
// the program folder on Linux. No trailing separator. 0 when there is none or it is too long.
int systemSettingsFolder(char* out, size_t outSize);

// The last error code of a file or system call of this thread (GetLastError or errno).
uint32_t lastSystemError();
