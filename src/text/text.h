// Code-page-aware helpers for zero-terminated multibyte texts: character lengths, searches
// from the front and the back, case-insensitive comparison (ASCII letters only, multibyte
// characters compared whole), bounded copy and formatting, cuts that never split a character.
// Every helper takes the code page, defaulting to the program's.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // the runtime's printf flavour
#include "platform/codepage.h"

// The format checks follow the printf that formatText really calls: the C99 one of the
// MinGW runtime (gnu_printf) where the runtime says so, else the compiler's printf.
#ifdef __MINGW_PRINTF_FORMAT
#define KORVANE_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define KORVANE_PRINTF_FORMAT printf
#endif

// Bytes of the character that starts at s: 0 at the terminator, else 1 to 4 (UTF-8) or
// 1 to 2 (code page 932). A lead byte followed by the terminator counts as 1.
size_t charLength(const char* s, CodePage cp = kProgramCodePage);
// Whether byte b starts a two-byte character in code page 932.
bool isSjisLeadByte(unsigned char b);

// First / last occurrence of the single-byte character c, never inside a multibyte character.
const char* findChar(const char* s, char c, CodePage cp = kProgramCodePage);
const char* findLastChar(const char* s, char c, CodePage cp = kProgramCodePage);
char* findChar(char* s, char c, CodePage cp = kProgramCodePage);
char* findLastChar(char* s, char c, CodePage cp = kProgramCodePage);
// First occurrence of a text, starting only at character boundaries. Null when absent.
const char* findText(const char* s, const char* what, CodePage cp = kProgramCodePage);
// Same, comparing ASCII letters without regard to case.
const char* findTextNoCase(const char* s, const char* what, CodePage cp = kProgramCodePage);

// <0, 0, >0 like strcmp, ASCII letters compared without regard to case.
int compareNoCase(const char* a, const char* b, CodePage cp = kProgramCodePage);
// Same over at most n bytes.
int compareNoCaseN(const char* a, const char* b, size_t n, CodePage cp = kProgramCodePage);
// Whether s begins with prefix, ASCII letters compared without regard to case.
bool startsWithNoCase(const char* s, const char* prefix, CodePage cp = kProgramCodePage);

// Largest length <= maxBytes (and <= strlen) that ends on a character boundary.
size_t cutLength(const char* s, size_t maxBytes, CodePage cp = kProgramCodePage);
// Copies src into dst (size dstSize, terminator included). Returns true when it fitted;
// otherwise dst holds the longest prefix that fits without splitting a character.
bool copyText(char* dst, size_t dstSize, const char* src, CodePage cp = kProgramCodePage);
// Same for the first n bytes of src.
bool copyTextN(char* dst, size_t dstSize, const char* src, size_t n, CodePage cp = kProgramCodePage);
// Appends src to the text in dst; false when it did not fit (dst then cut as copyText does).
bool appendText(char* dst, size_t dstSize, const char* src, CodePage cp = kProgramCodePage);
template <size_t N> bool copyText(char (&dst)[N], const char* src) { return copyText(dst, N, src); }
template <size_t N> bool appendText(char (&dst)[N], const char* src) { return appendText(dst, N, src); }

// printf-style formatting into dst; true when the whole result fitted. On truncation dst
// holds the longest prefix that fits without splitting a character.
bool formatText(char* dst, size_t dstSize, const char* format, ...) __attribute__((format(KORVANE_PRINTF_FORMAT, 3, 4)));
bool formatTextV(char* dst, size_t dstSize, const char* format, va_list args);
// Same with the code page given (the two above use the program's).
bool formatTextCp(CodePage cp, char* dst, size_t dstSize, const char* format, ...) __attribute__((format(KORVANE_PRINTF_FORMAT, 4, 5)));
bool formatTextCpV(CodePage cp, char* dst, size_t dstSize, const char* format, va_list args);

// The value of a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'), or -1 for any other byte.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// JIS X 0208 code (row and cell each 0x21..0x7E, high byte first) to the Shift_JIS code.
uint16_t jisToSjis(uint16_t jis);
