// The durable finish on Windows: FlushFileBuffers of each file (the system offers no flush
// of a whole volume to every user: that needs a volume handle and administrator rights), a
// write-through move to the final name, which is on the disk when it returns, and so no
// folder flush (Windows has none for folders that it promises to honour).
#include "platform/durable_finish.h"

#include <windows.h>
#include <io.h>

#include <string>

#include "platform/durable_file_shared.h"
#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace {
HANDLE handleOf(FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }
}  // namespace

int flushFileData(FILE* file) {
  if (finishFlushFails()) {
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  return file && FlushFileBuffers(handleOf(file)) ? 1 : 0;
}

int flushFileSystem(FILE*, uint64_t) { return -1; }

uint64_t fileSystemOf(FILE* file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !GetFileInformationByHandle(handleOf(file), &info)) return 0;
  return uint64_t(info.dwVolumeSerialNumber) + 1;
}

int renameFinished(const char* from, const char* to, int replace) {
  if (finishRenameFails()) {
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  std::wstring wideFrom, wideTo;
  if (!toWide(from, wideFrom) || !toWide(to, wideTo)) return 0;
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags) ? 1 : 0;
}

int flushFolder(const char*) { return 1; }

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }
