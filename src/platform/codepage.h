// The program's multibyte code page: 932 (Shift_JIS) in the Windows build, UTF-8 in the
// Linux build. Text helpers take the code page as a value so both can be tested anywhere.
#pragma once

enum CodePage : int {
  CODEPAGE_SJIS = 932,
  CODEPAGE_UTF8 = 65001,
};

// The code page of this build's texts.
extern const CodePage kProgramCodePage;
