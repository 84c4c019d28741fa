// Durable replacement on Windows: the new file is made with CREATE_NEW under a name no other
// writer uses, kept open (which is what holds it against removeStaleTempFiles: a file with an
// open handle cannot be opened exclusively), flushed with FlushFileBuffers, and put over the
// target with ReplaceFile, which keeps the target's attributes and security descriptor (a
// move with write-through where there is no target, or where ReplaceFile fails).
#include "platform/durable_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/durable_file_shared.h"
#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace {

std::atomic<unsigned> tempCounter{0};
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a replaced file passes on (read-only files are never replaced).
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Where the last '\\' or '/' of a wide path is (npos for none).
size_t lastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

}  // namespace

FILE* createTempBeside(const char* target, char* tempName, size_t tempNameSize) {
  if (!target || !*target || !tempName || tempNameSize == 0) return nullptr;
  tempName[0] = '\0';
  if (tempFailThisOne()) return nullptr;
  for (int tries = 0; tries < 100; ++tries) {
    char unique[64];
    snprintf(unique, sizeof unique, ".%lu-%u-%llx.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
             tempCounter.fetch_add(1), static_cast<unsigned long long>(tickMs()));
    const std::string name = std::string(target) + unique;
    if (name.size() >= tempNameSize) return nullptr;
    std::wstring wide;
    if (!toWide(name.c_str(), wide)) return nullptr;
    // Shared, so that the rename over the target works while the handle is open.
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileW(wide.c_str());
      return nullptr;
    }
    FILE* file = _fdopen(fd, "wb");
    if (!file) {
      _close(fd);
      DeleteFileW(wide.c_str());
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
  ok = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0 && ok;
  return ok ? 1 : 0;
}

int syncAndClose(FILE* file) {
  if (!file) return 0;
  bool ok = syncOpenFile(file) != 0;
  ok = fclose(file) == 0 && ok;
  return ok ? 1 : 0;
}

int replaceFileDurably(const char* from, const char* to) {
  std::wstring wideFrom, wideTo;
  if (!toWide(from, wideFrom) || !toWide(to, wideTo)) return 0;
  const DWORD old = GetFileAttributesW(wideTo.c_str());
  if (old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_DIRECTORY)) return replaceFile(from, to);
  bool done = ReplaceFileW(wideTo.c_str(), wideFrom.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0;
  if (done) {
    // ReplaceFile does not promise to write through: the replaced file's entry is flushed here.
    HANDLE file =
        CreateFileW(wideTo.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      FlushFileBuffers(file);
      CloseHandle(file);
    }
  } else {
    done = replaceFile(from, to) != 0;
  }
  // The attributes the user set stay, also where the system's replace did not carry them.
  const DWORD keep = old & kKeptAttributes;
  const DWORD now = GetFileAttributesW(wideTo.c_str());
  if (done && now != INVALID_FILE_ATTRIBUTES && (now & kKeptAttributes) != keep)
    SetFileAttributesW(wideTo.c_str(), (now & ~kKeptAttributes) | keep);
  return done ? 1 : 0;
}

int appendToFileDurably(const char* path, const void* data, size_t size, uint64_t* sizeBefore) {
  std::wstring wide;
  if (!toWide(path, wide) || size > 0xFFFFFFFFu) return 0;
  // With only FILE_APPEND_DATA the system puts every write at the end of the file in one step.
  HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER before{};
  if (!GetFileSizeEx(file, &before)) {
    CloseHandle(file);
    return 0;
  }
  if (sizeBefore) *sizeBefore = uint64_t(before.QuadPart);
  DWORD written = 0;
  bool ok = size == 0 || (WriteFile(file, data, DWORD(size), &written, nullptr) && written == size);
  ok = FlushFileBuffers(file) && ok;
  ok = CloseHandle(file) && ok;
  // A write cut short (a full disk) goes again: the file keeps only what it had.
  if (!ok) cutFileBack(path, uint64_t(before.QuadPart));
  return ok ? 1 : 0;
}

int cutFileBack(const char* path, uint64_t size) {
  std::wstring wide;
  if (!toWide(path, wide)) return 0;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(size);
  bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  ok = FlushFileBuffers(file) && ok;
  ok = CloseHandle(file) && ok;
  return ok ? 1 : 0;
}

void removeStaleTempFiles(const char* target) {
  std::wstring wide;
  if (!target || !*target || !toWide(target, wide)) return;
  const size_t separator = lastSeparator(wide);
  const std::wstring folder = separator == std::wstring::npos ? L"" : wide.substr(0, separator + 1);
  char leaf[MAX_PATH * 2 + 1];
  if (!fromWide(wide.substr(separator == std::wstring::npos ? 0 : separator + 1), leaf, sizeof leaf)) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((wide + L".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    char name[MAX_PATH * 2 + 1];
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!fromWide(found.cFileName, wcslen(found.cFileName), name, sizeof name) || !isTempNameOf(leaf, name)) continue;
    // Only a file that nobody has open can be opened exclusively; its writer keeps it open.
    HANDLE stale = CreateFileW((folder + found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}
