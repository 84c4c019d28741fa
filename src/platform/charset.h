// Conversion of a text between the two multibyte code pages the program knows (932 and UTF-8),
// through the system's own converter (iconv on Linux, the Win32 code-page calls on Windows).
#pragma once
#include <cstddef>
#include "platform/codepage.h"

// Converts size bytes of in from one code page to the other into out (outSize bytes, a
// terminator always written when outSize > 0). outLength receives the converted bytes without
// the terminator. Returns 1 when every character converted and fitted; 0 on an invalid or
// unconvertible sequence or when out is too small (outLength 0, out empty).
int convertCodePage(CodePage from, CodePage to, const char* in, size_t size, char* out, size_t outSize,
                    size_t& outLength);
