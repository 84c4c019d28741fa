// Text that the system hands over in UTF-16 (window texts, the save dialog's paths, the
// clipboard, the Windows command line) made into the program's text. A character that has no
// form in the program's code page is refused, never replaced by a look-alike: a folder named
// with it would otherwise become another folder.
#pragma once
#include <cstddef>

enum Utf16Conversion : int {
  UTF16_CONVERTED = 1,
  UTF16_NOT_REPRESENTABLE = 0,  // a character (or a lone surrogate) has no form in the code page
  UTF16_TOO_LONG = -1,          // converted, but out is too small
};

// Converts length UTF-16 units of text into out (outSize bytes, always terminated when
// outSize > 0). On any failure out is left empty. Code page 932 in the Windows build, where
// "José", Hangul and emoji are refused and "表" (0x95 0x5C) converts; UTF-8 in the Linux build,
// where every character converts.
Utf16Conversion utf16ToProgramText(const char16_t* text, size_t length, char* out, size_t outSize);
