// System error texts on Windows: the system's message for the code on one line, in the
// user's language, converted to code page 932 like every other program text.
#include "platform/system_error.h"

#include <windows.h>

#include <cstring>

const uint32_t kResolverErrorBase = 0xFFFFFFFF;  // resolver errors are system codes here

char* systemErrorText(uint32_t code) {
  wchar_t* message = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | 0xFF,
                     nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0 || !message) return nullptr;
  char* text = nullptr;
  const int n = WideCharToMultiByte(932, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    text = static_cast<char*>(LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(n) + 1));
    if (text) {
      WideCharToMultiByte(932, 0, message, static_cast<int>(length), text, n, nullptr, nullptr);
      text[n] = '\0';
    }
  }
  LocalFree(message);
  return text;
}

void freeSystemText(char* text) {
  if (text) LocalFree(text);
}

char* allocSystemText(const char* text) {
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, n));
  if (copy) memcpy(copy, text, n);
  return copy;
}
