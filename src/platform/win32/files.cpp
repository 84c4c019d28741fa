// File services on Windows: every name goes from code page 932 to UTF-16 and through the
// "W" calls, so names outside the system's ANSI code page work on any Windows locale.
#include "platform/files.h"

#include <windows.h>
#include <io.h>

#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

// Wraps the system's file calls: names are widened by toWide, results come back through out
// parameters, and most functions return 1 or 0. A failed system call leaves its code in the
// thread's last error, which lastSystemError reads, so helpers that must still close a handle save
// and restore it. Paths going out are narrowed by fromWide, and a path that it refuses makes the
// call fail.
const char kPathSeparator = '\\';
const char kPathSeparatorText[] = "\\";

namespace {

// Asks by name without opening a handle; data is filled only when this returns true.
bool attributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  std::wstring wide;
  return toWide(path, wide) && GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data);
}

FileTime fromFiletime(const FILETIME& f) { return FileTime{f.dwLowDateTime, f.dwHighDateTime}; }
FILETIME toFiletime(const FileTime& t) { return FILETIME{t.lowDateTime, t.highDateTime}; }

// What the system knows of the file at path, looked at through a handle opened without
// access rights, so that files others hold open still answer. 0 with the system's error kept
// for lastSystemError() when there is no such file or it cannot be looked at.
int fileInformation(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring wide;
  if (!toWide(path, wide) || wide.empty()) return 0;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it only files would
  // answer.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  // Read before CloseHandle, which may overwrite the thread's error code.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error);
  return ok ? 1 : 0;
}

}  // namespace

FILE* openFile(const char* path, const char* mode) {
  std::wstring widePath, wideMode;
  if (!toWide(path, widePath) || !toWide(mode, wideMode)) return nullptr;
  return _wfopen(widePath.c_str(), wideMode.c_str());
}

int renameNoReplace(const char* from, const char* to) {
  std::wstring wideFrom, wideTo;
  if (!toWide(from, wideFrom) || !toWide(to, wideTo)) return 0;
  // MoveFileW fails when the target exists, which is what keeps an existing file from being
  // replaced.
  return MoveFileW(wideFrom.c_str(), wideTo.c_str()) ? 1 : 0;
}

int deleteFile(const char* path) {
  std::wstring wide;
  return toWide(path, wide) && DeleteFileW(wide.c_str()) ? 1 : 0;
}

int makeFolder(const char* path) {
  std::wstring wide;
  if (!toWide(path, wide)) return 0;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return 1;
  // A plain file of that name gives the same error, so only a real folder counts as success.
  // Missing parent folders are not made.
  if (GetLastError() == ERROR_ALREADY_EXISTS && isFolder(path)) return 1;
  return 0;
}

int fileExists(const char* path) {
  std::wstring wide;
  return toWide(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

int isFolder(const char* path) {
  std::wstring wide;
  if (!toWide(path, wide)) return 0;
  const DWORD a = GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int fileIsReadOnly(const char* path) {
  std::wstring wide;
  if (!toWide(path, wide)) return 0;
  const DWORD a = GetFileAttributesW(wide.c_str());
  // Folders answer 0 because Windows does not treat their read-only bit as write protection.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
}

int fileSize(const char* path, uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attributes(path, data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // The system call succeeded, so the reason for refusing a folder has to be set by hand.
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 1;
}

int getFileTime(const char* path, FileTime& lastWrite) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attributes(path, data)) return 0;
  lastWrite = fromFiletime(data.ftLastWriteTime);
  return 1;
}

int setFileTime(const char* path, const FileTime& lastWrite) {
  std::wstring wide;
  if (!toWide(path, wide)) return 0;
  HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const FILETIME f = toFiletime(lastWrite);
  // The null arguments leave the creation and last-access times as they are.
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &f);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error);
  return ok ? 1 : 0;
}

int setStreamFileTime(FILE* file, const FileTime& lastWrite) {
  // Data still in the stream's buffer would change the time again when written.
  if (!file || fflush(file) != 0) return 0;
  // The handle still belongs to the stream, so it is not closed here. Writing more afterwards
  // would change the time again.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (h == INVALID_HANDLE_VALUE) return 0;
  const FILETIME f = toFiletime(lastWrite);
  return SetFileTime(h, nullptr, nullptr, &f) ? 1 : 0;
}

int fullPath(const char* path, char* out, size_t outSize) {
  std::wstring wide;
  if (!toWide(path, wide) || wide.empty()) {
    if (wide.empty()) SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // The first call returns the length with the terminator, the second without it: for "C:\a" need
  // is 5 and n is 4. So n >= need means that the path grew between the calls, and resize then
  // drops the terminator's place.
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return 0;
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), need, &full[0], nullptr);
  if (n == 0 || n >= need) return 0;
  full.resize(n);
  return fromWide(full, out, outSize) ? 1 : 0;
}

int currentFolder(char* out, size_t outSize) {
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return 0;
  std::wstring folder(need, L'\0');
  const DWORD n = GetCurrentDirectoryW(need, &folder[0]);
  // The current folder belongs to the whole process, so another thread may change it to a longer
  // one between the two calls.
  if (n == 0 || n >= need) return 0;
  folder.resize(n);
  return fromWide(folder, out, outSize) ? 1 : 0;
}

namespace {

// The full path of the running program, in a buffer that grows until it fits.
bool modulePath(std::wstring& module) {
  module.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &module[0], static_cast<DWORD>(module.size()));
    if (n == 0) return false;
    // A path that was cut returns the full buffer size, so only a smaller n proves that it fitted.
    if (n < module.size()) {
      module.resize(n);
      return true;
    }
    // The sizes run 260, 520 and so on up to 33280; after that last try the search ends.
    if (module.size() >= 32768) return false;
    module.resize(module.size() * 2);
  }
}

}  // namespace

int programFolder(char* out, size_t outSize) {
  std::wstring module;
  if (!modulePath(module)) return 0;
  const size_t slash = module.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    SetLastError(ERROR_BAD_PATHNAME);
    return 0;
  }
  // The separator stays, so a file name can be appended directly: "C:\app\x.exe" gives "C:\app\".
  module.resize(slash + 1);
  return fromWide(module, out, outSize) ? 1 : 0;
}

int programPath(char* out, size_t outSize) {
  std::wstring module;
  return modulePath(module) && fromWide(module, out, outSize) ? 1 : 0;
}

int isAbsolutePath(const char* path) {
  // A leading separator is enough, so "\data" and "\\server\share" both count. An empty text gives
  // 0, and path[1] is read only after a letter; path must not be null.
  if (path[0] == '\\' || path[0] == '/') return 1;
  const char c = path[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' ? 1 : 0;
}

int fileIdentity(const char* path, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!fileInformation(path, info)) return 0;
  // Volume and index together name the file itself, so two hard links to one file give the same
  // pair.
  id.volume = info.dwVolumeSerialNumber;
  id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 1;
}

int systemSettingsFolder(char* out, size_t outSize) {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(folder, MAX_PATH + 1);
  // When the buffer is too small the call returns the size needed, which is above MAX_PATH.
  if (n == 0 || n > MAX_PATH) return 0;
  // Trailing backslashes are dropped, unlike in programFolder, so the caller adds the separator.
  size_t length = n;
  while (length > 0 && folder[length - 1] == L'\\') --length;
  return fromWide(folder, length, out, outSize) ? 1 : 0;
}

// The value is the calling thread's own and later system calls may change it, so read it right
// after the failure.
uint32_t lastSystemError() { return GetLastError(); }

// Size, time and identity come from one handle, so they describe the same file even if the name is
// given to another meanwhile. A folder is not refused here, unlike in fileSize.
int lookAtFile(const char* path, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!fileInformation(path, info)) return 0;
  facts.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.lastWrite = fromFiletime(info.ftLastWriteTime);
  facts.id.volume = info.dwVolumeSerialNumber;
  facts.id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 1;
}

// Asks the open handle, not a name, so the answer holds after a rename. The fields are filled as
// in fileIdentity, so the two results can be compared.
int streamIdentity(FILE* file, FileIdentity& id) {
  if (!file) return 0;
  const intptr_t raw = _get_osfhandle(_fileno(file));
  if (raw == -1) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(raw), &info)) return 0;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 1;
}

// Covers both a missing file and a missing folder on the way to it; other codes, such as access
// denied, give 0.
int fileMissingError(uint32_t code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 1 : 0; }
