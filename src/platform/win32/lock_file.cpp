// Lock files on Windows: LockFileEx on the first byte of the lock file, which belongs to the
// handle, so two handles in one process exclude each other as two processes do.
#include "platform/lock_file.h"

#include <windows.h>

#include <string>

#include "platform/clock.h"
#include "platform/win32/wide_text.h"

namespace {
constexpr uint32_t kLookMs = 10;
}  // namespace

int takeFileLock(const char* path, uint32_t waitMs, FileLock& lock) {
  lock.handle = -1;
  if (!path || !*path) return FILE_LOCK_NO_LOCK_FILE;
  std::wstring name;
  if (!toWide((std::string(path) + ".lock").c_str(), name)) return FILE_LOCK_NO_LOCK_FILE;
  HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FILE_LOCK_NO_LOCK_FILE;
  const uint64_t start = tickMs();
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      lock.handle = reinterpret_cast<intptr_t>(file);
      return FILE_LOCK_TAKEN;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) break;
    if (tickMs() - start >= waitMs) {
      CloseHandle(file);
      return FILE_LOCK_HELD_ELSEWHERE;
    }
    sleepMs(kLookMs);
  }
  CloseHandle(file);
  return FILE_LOCK_NO_LOCK_FILE;
}

void releaseFileLock(FileLock& lock) {
  if (lock.handle == -1) return;
  HANDLE file = reinterpret_cast<HANDLE>(lock.handle);
  OVERLAPPED at{};
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
  lock.handle = -1;
}
