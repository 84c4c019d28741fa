// Conversions at the Windows boundary: program texts (code page 932) to UTF-16 for the "W"
// calls and back. Used only inside platform/win32.
#pragma once
#include <windows.h>

#include <string>

// Code page 932 text to UTF-16. False (with the system's last error) for invalid bytes.
inline bool toWide(const char* text, std::wstring& out) {
  out.clear();
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!*text) return true;
  const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, &out[0], n) != n) return false;
  out.resize(static_cast<size_t>(n - 1));
  return true;
}

// UTF-16 to code page 932 into out (size outSize, terminator included). False when a
// character has no code page 932 form (a name with it would be wrong) or it does not fit.
inline bool fromWide(const wchar_t* text, size_t length, char* out, size_t outSize) {
  if (outSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  if (length == 0) {
    out[0] = '\0';
    return true;
  }
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(length), nullptr, 0, nullptr,
                                    &usedDefault);
  if (n <= 0) return false;
  if (usedDefault) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  if (static_cast<size_t>(n) >= outSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  if (WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(length), out, n, nullptr, nullptr) != n)
    return false;
  out[n] = '\0';
  return true;
}

inline bool fromWide(const std::wstring& text, char* out, size_t outSize) {
  return fromWide(text.c_str(), text.size(), out, outSize);
}
