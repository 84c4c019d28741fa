// System error codes as texts for log lines; the program's own codes get a fixed text.
#include "diag/error_text.h"

#include "platform/system_error.h"

namespace {
constexpr uint32_t kApplicationCodeBit = 0x20000000;
}

char* errorText(uint32_t code) {
  if (code & kApplicationCodeBit) return allocSystemText("不明なエラー");
  return systemErrorText(code);
}

void freeErrorText(char* text) {
  if (text) freeSystemText(text);
}
