// UTF-16 to code page 932 with the system's converter, asked for no best-fit look-alikes
// ("é" would become "e") and to report a character it had to replace.
#include "platform/utf16_text.h"

#include <windows.h>

Utf16Conversion utf16ToProgramText(const char16_t* text, size_t length, char* out, size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  if (length == 0) return outSize > 0 ? UTF16_CONVERTED : UTF16_TOO_LONG;
  if (length > 0x3FFFFFFF) return UTF16_TOO_LONG;
  const auto* wide = reinterpret_cast<const wchar_t*>(text);
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, int(length), nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return UTF16_NOT_REPRESENTABLE;
  if (size_t(n) >= outSize) return UTF16_TOO_LONG;
  if (WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, int(length), out, n, nullptr, nullptr) != n) {
    out[0] = '\0';
    return UTF16_NOT_REPRESENTABLE;
  }
  out[n] = '\0';
  return UTF16_CONVERTED;
}
