// Durable replacement on Windows: the new file is made with CREATE_NEW under a name no other
// writer uses, flushed with FlushFileBuffers, and moved over the target with write-through.
#include "platform/durable_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/durable_file_failures.h"
#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace {
std::atomic<unsigned> tempCounter{0};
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
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

int syncAndClose(FILE* file) {
  if (!file) return 0;
  bool ok = fflush(file) == 0;
  ok = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0 && ok;
  ok = fclose(file) == 0 && ok;
  return ok ? 1 : 0;
}

// replaceFile's move already writes through on Windows.
int replaceFileDurably(const char* from, const char* to) { return replaceFile(from, to); }

int appendToFileDurably(const char* path, const void* data, size_t size) {
  std::wstring wide;
  if (!toWide(path, wide) || size > 0xFFFFFFFFu) return 0;
  // With only FILE_APPEND_DATA the system puts every write at the end of the file in one step.
  HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  bool ok = size == 0 || (WriteFile(file, data, DWORD(size), &written, nullptr) && written == size);
  ok = FlushFileBuffers(file) && ok;
  ok = CloseHandle(file) && ok;
  return ok ? 1 : 0;
}
