// Code-page conversion through UTF-16 with the Win32 code-page calls; invalid input and
// characters without a form in the target code page are failures, never replaced.
#include "platform/charset.h"

#include <windows.h>

#include <cstdlib>

int convertCodePage(CodePage from, CodePage to, const char* in, size_t size, char* out, size_t outSize,
                    size_t& outLength) {
  outLength = 0;
  if (outSize == 0) return 0;
  out[0] = '\0';
  if (size == 0) return 1;
  if (size > 0x7FFFFFFF || outSize > 0x7FFFFFFF) return 0;
  const int wide = MultiByteToWideChar(UINT(from), MB_ERR_INVALID_CHARS, in, int(size), nullptr, 0);
  if (wide <= 0) return 0;
  wchar_t* buffer = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * size_t(wide)));
  if (!buffer) return 0;
  int n = 0;
  if (MultiByteToWideChar(UINT(from), MB_ERR_INVALID_CHARS, in, int(size), buffer, wide) == wide) {
    BOOL usedDefault = FALSE;
    if (to == CODEPAGE_UTF8) {
      n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, buffer, wide, out, int(outSize - 1), nullptr, nullptr);
    } else {
      n = WideCharToMultiByte(UINT(to), WC_NO_BEST_FIT_CHARS, buffer, wide, out, int(outSize - 1), nullptr,
                              &usedDefault);
      if (usedDefault) n = 0;
    }
  }
  free(buffer);
  if (n <= 0) {
    out[0] = '\0';
    return 0;
  }
  outLength = size_t(n);
  out[outLength] = '\0';
  return 1;
}
