// Lock files on Windows: LockFileEx on the first byte of the lock file, which belongs to the
// handle, so two handles in one process exclude each other as two processes do. At release
// the lock file is renamed out of the way and deleted before the unlock, so its name is free
// at once (a plain delete would leave the name pending until every waiter's handle closed);
// a waiter that then gets the lock sees by the file's id that the name is no longer its file.
#include "platform/lock_file.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/clock.h"
#include "platform/win32/wide_text.h"

namespace {

constexpr uint32_t kLookMs = 10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
std::atomic<unsigned> goneCounter{0};

// Whether the name still names the file open as handle (same volume, same file id).
bool stillNamed(HANDLE handle, const std::wstring& name) {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  if (!GetFileInformationByHandle(handle, &open)) return false;
  HANDLE other = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(other, &named) != 0;
  CloseHandle(other);
  return got && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace

int takeFileLock(const char* path, uint32_t waitMs, FileLock& lock) {
  lock.handle = -1;
  lock.name.clear();
  if (!path || !*path) return FILE_LOCK_NO_LOCK_FILE;
  const std::string narrow = std::string(path) + ".lock";
  std::wstring name;
  if (!toWide(narrow.c_str(), name)) return FILE_LOCK_NO_LOCK_FILE;
  const uint64_t start = tickMs();
  for (;;) {
    bool removable = true;
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      // A lock file that may only be read (read-only, or another user's) locks all the same.
      file = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      removable = false;
    }
    if (file == INVALID_HANDLE_VALUE) return FILE_LOCK_NO_LOCK_FILE;
    for (;;) {
      OVERLAPPED at{};
      if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
      if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(file);
        return FILE_LOCK_NO_LOCK_FILE;
      }
      if (tickMs() - start >= waitMs) {
        CloseHandle(file);
        return FILE_LOCK_HELD_ELSEWHERE;
      }
      sleepMs(kLookMs);
    }
    if (stillNamed(file, name)) {
      lock.handle = reinterpret_cast<intptr_t>(file);
      lock.name = narrow;
      lock.removable = removable;
      return FILE_LOCK_TAKEN;
    }
    CloseHandle(file);  // the holder before us removed it: take the one under the name now
  }
}

void releaseFileLock(FileLock& lock) {
  if (lock.handle == -1) return;
  HANDLE file = reinterpret_cast<HANDLE>(lock.handle);
  std::wstring name, gone;
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".%lu-%u.gone", static_cast<unsigned long>(GetCurrentProcessId()),
           goneCounter.fetch_add(1));
  if (lock.removable && toWide(lock.name.c_str(), name) && toWide((lock.name + suffix).c_str(), gone) &&
      MoveFileExW(name.c_str(), gone.c_str(), 0))
    DeleteFileW(gone.c_str());  // gone with the last handle on it
  OVERLAPPED at{};
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
  lock.handle = -1;
  lock.name.clear();
}
