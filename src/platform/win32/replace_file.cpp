// Replacing rename on Windows: MoveFileEx with MOVEFILE_REPLACE_EXISTING swaps the new file
// in over the old one; names are converted to UTF-16 at this boundary.
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/win32/wide_text.h"

int replaceFile(const char* from, const char* to) {
  std::wstring wideFrom, wideTo;
  if (!toWide(from, wideFrom) || !toWide(to, wideTo)) return 0;
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
}
