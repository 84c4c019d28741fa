// A system error code as text, for the "failed(%08X/%s)" part of log lines.
#pragma once
#include <cstdint>

// A newly allocated text for the code, or null when there is none; free it with freeErrorText.
// Codes with bit 0x20000000 set are the program's own: "不明なエラー".
char* errorText(uint32_t code);
void freeErrorText(char* text);

// Holds errorText(code) for the length of a log call: ErrorText(code).text() is never null.
class ErrorText {
 public:
  explicit ErrorText(uint32_t code) : text_(errorText(code)) {}
  ~ErrorText() { freeErrorText(text_); }
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;
  const char* text() const { return text_ ? text_ : ""; }

 private:
  char* text_;
};
