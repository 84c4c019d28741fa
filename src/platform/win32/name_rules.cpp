// File-name rules of Windows: ':', device names and final dots or blanks are refused too;
// names compare without regard to case, as the file system compares them.
#include "platform/name_rules.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

int platformNameRules() { return NAME_RULES_WINDOWS; }

int sameNameText(const char* a, const char* b) {
  std::wstring wideA, wideB;
  // A text that does not convert is compared as bytes.
  if (!toWide(a, wideA) || !toWide(b, wideB)) return strcmp(a, b) == 0 ? 1 : 0;
  return CompareStringOrdinal(wideA.c_str(), int(wideA.size()), wideB.c_str(), int(wideB.size()), TRUE) == CSTR_EQUAL
             ? 1
             : 0;
}
