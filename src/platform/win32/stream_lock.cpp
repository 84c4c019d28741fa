// The locked stream on Windows: LockFileEx on one byte far beyond any data, so the lock
// excludes other locked streams and never the reads and writes of the data itself. The file
// is shared for reading, writing and deleting, so it can be renamed while it is open.
#include "platform/stream_lock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace {

// The locked byte: the last but one offset of the 64-bit range.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

// Whether the name still leads to the file that handle holds.
bool sameFile(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION held, named;
  if (!GetFileInformationByHandle(handle, &held)) return false;
  HANDLE other = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const BOOL ok = GetFileInformationByHandle(other, &named);
  CloseHandle(other);
  return ok && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber && held.nFileIndexHigh == named.nFileIndexHigh &&
         held.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace

FILE* openLockedStream(const char* path, int create, int& status) {
  status = STREAM_LOCK_FAILED;
  std::wstring wide;
  if (!toWide(path, wide)) return nullptr;
  // Renamed away between the open and the lock: the name is opened again.
  for (int tries = 0; tries < 16; ++tries) {
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      SetLastError(error);
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) status = STREAM_LOCK_TAKEN;
      return nullptr;
    }
    if (!sameFile(handle, wide)) {
      CloseHandle(handle);
      continue;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      return nullptr;
    }
    FILE* file = _fdopen(fd, "r+b");
    if (!file) {
      _close(fd);
      return nullptr;
    }
    status = STREAM_LOCK_HELD;
    return file;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return nullptr;
}

int truncateStream(FILE* file) {
  if (!file || fflush(file) != 0) return 0;
  if (_chsize_s(_fileno(file), 0) != 0) return 0;
  rewind(file);
  return 1;
}

int cutStreamTo(FILE* file, uint64_t size) {
  if (!file || fflush(file) != 0) return 0;
  return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0 ? 1 : 0;
}

int writeStreamAt(FILE* file, uint64_t offset, const void* data, size_t size) {
  if (!file) return 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return 0;
  const char* from = static_cast<const char*>(data);
  while (size > 0) {
    // The offset in the OVERLAPPED record makes the write positioned; the handle is not
    // overlapped, so the call returns once the bytes are written.
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    const DWORD piece = size > 0x40000000u ? 0x40000000u : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(handle, from, piece, &written, &at) || written == 0) return 0;
    from += written;
    offset += written;
    size -= written;
  }
  return 1;
}
