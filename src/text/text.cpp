// Code-page-aware string helpers: every search, case-insensitive comparison and cut walks
// the text character by character, so the second byte of a Shift_JIS character (which may be
// 0x5C '\\' or an ASCII letter) is never mistaken for a character of its own.
#include "text/text.h"

#include <cstdio>
#include <cstring>

namespace {

bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes a UTF-8 lead byte announces; 1 for bytes that cannot start a longer sequence.
size_t utf8LeadLength(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

// Length of the character at s[0] when only `avail` bytes of the text are known and the text
// goes on behind them. `incomplete` is set when the character (valid so far) would reach
// past the known bytes.
size_t boundedCharLength(const char* s, size_t avail, CodePage cp, bool& incomplete) {
  incomplete = false;
  const unsigned char b = static_cast<unsigned char>(s[0]);
  if (cp == CODEPAGE_SJIS) {
    if (!isSjisLeadByte(b)) return 1;
    if (avail < 2) {
      incomplete = true;
      return 1;
    }
    return s[1] != '\0' ? 2 : 1;
  }
  const size_t want = utf8LeadLength(b);
  for (size_t i = 1; i < want; ++i) {
    if (i >= avail) {
      incomplete = true;
      return 1;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!isUtf8Continuation(c)) return 1;
    // Overlong forms, surrogates and code points past U+10FFFF are single invalid bytes.
    if (i == 1 && ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
                   (b == 0xF4 && c > 0x8F)))
      return 1;
  }
  return want;
}

// Longest prefix of whole characters among the first `known` bytes of s, where the text goes
// on behind them (or is not terminated at all): a character that reaches the end of what is
// known may be split there and is dropped. Reads nothing past s[known - 1].
size_t knownPrefixLength(const char* s, size_t known, CodePage cp) {
  size_t i = 0;
  while (i < known) {
    bool incomplete;
    const size_t len = boundedCharLength(s + i, known - i, cp, incomplete);
    if (incomplete || i + len > known) break;
    i += len;
  }
  return i;
}

unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Compares at most n bytes; ASCII letters folded only where both sides hold a one-byte
// character, multibyte characters compared byte for byte as a whole.
int compareNoCaseLimited(const char* a, const char* b, size_t n, CodePage cp) {
  size_t i = 0;
  while (i < n) {
    const size_t la = charLength(a + i, cp);
    const size_t lb = charLength(b + i, cp);
    if (la <= 1 && lb <= 1) {
      const unsigned char ca = foldAscii(static_cast<unsigned char>(a[i]));
      const unsigned char cb = foldAscii(static_cast<unsigned char>(b[i]));
      if (ca != cb) return int(ca) - int(cb);
      if (ca == 0) return 0;
      ++i;
      continue;
    }
    // The texts are equal up to here, so both sit on a character boundary; the longer
    // character decides. A difference (at the latest a terminator) ends it before either
    // text is read past its end.
    const size_t span = la > lb ? la : lb;
    for (size_t k = 0; k < span && i < n; ++k, ++i) {
      const unsigned char ca = static_cast<unsigned char>(a[i]);
      const unsigned char cb = static_cast<unsigned char>(b[i]);
      if (ca != cb) return int(ca) - int(cb);
    }
  }
  return 0;
}

}  // namespace

bool isSjisLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

size_t charLength(const char* s, CodePage cp) {
  if (s[0] == '\0') return 0;
  bool incomplete;
  // The terminator stops every sequence, so an unbounded look never reads past it.
  return boundedCharLength(s, static_cast<size_t>(-1), cp, incomplete);
}

const char* findChar(const char* s, char c, CodePage cp) {
  for (;;) {
    if (*s == c) return s;
    if (*s == '\0') return nullptr;
    s += charLength(s, cp);
  }
}

const char* findLastChar(const char* s, char c, CodePage cp) {
  const char* found = nullptr;
  for (;;) {
    if (*s == c) found = s;
    if (*s == '\0') return found;
    s += charLength(s, cp);
  }
}

char* findChar(char* s, char c, CodePage cp) { return const_cast<char*>(findChar(static_cast<const char*>(s), c, cp)); }
char* findLastChar(char* s, char c, CodePage cp) {
  return const_cast<char*>(findLastChar(static_cast<const char*>(s), c, cp));
}

const char* findText(const char* s, const char* what, CodePage cp) {
  const size_t n = strlen(what);
  for (;;) {
    if (strncmp(s, what, n) == 0) return s;
    if (*s == '\0') return nullptr;
    s += charLength(s, cp);
  }
}

const char* findTextNoCase(const char* s, const char* what, CodePage cp) {
  const size_t n = strlen(what);
  for (;;) {
    if (compareNoCaseLimited(s, what, n, cp) == 0) return s;
    if (*s == '\0') return nullptr;
    s += charLength(s, cp);
  }
}

int compareNoCase(const char* a, const char* b, CodePage cp) {
  return compareNoCaseLimited(a, b, static_cast<size_t>(-1), cp);
}

int compareNoCaseN(const char* a, const char* b, size_t n, CodePage cp) { return compareNoCaseLimited(a, b, n, cp); }

bool startsWithNoCase(const char* s, const char* prefix, CodePage cp) {
  return compareNoCaseLimited(s, prefix, strlen(prefix), cp) == 0;
}

size_t cutLength(const char* s, size_t maxBytes, CodePage cp) {
  size_t i = 0;
  while (s[i] != '\0') {
    const size_t len = charLength(s + i, cp);
    if (i + len > maxBytes) break;
    i += len;
  }
  return i;
}

bool copyTextN(char* dst, size_t dstSize, const char* src, size_t n, CodePage cp) {
  if (dstSize == 0) return false;
  const size_t len = strnlen(src, n);
  if (len < dstSize) {
    memmove(dst, src, len);
    dst[len] = '\0';
    return true;
  }
  const size_t keep = cutLength(src, dstSize - 1, cp);
  memmove(dst, src, keep);
  dst[keep] = '\0';
  return false;
}

bool copyText(char* dst, size_t dstSize, const char* src, CodePage cp) {
  return copyTextN(dst, dstSize, src, static_cast<size_t>(-1), cp);
}

bool appendText(char* dst, size_t dstSize, const char* src, CodePage cp) {
  if (dstSize == 0) return false;
  const size_t used = strnlen(dst, dstSize);
  if (used == dstSize) {
    // Not terminated inside its buffer: end it on the last whole character that fits,
    // without looking at anything behind the buffer.
    dst[knownPrefixLength(dst, dstSize - 1, cp)] = '\0';
    return false;
  }
  return copyText(dst + used, dstSize - used, src, cp);
}

bool formatTextCpV(CodePage cp, char* dst, size_t dstSize, const char* format, va_list args) {
  if (dstSize == 0) return false;
  const int written = vsnprintf(dst, dstSize, format, args);
  if (written < 0) {
    dst[0] = '\0';
    return false;
  }
  if (static_cast<size_t>(written) < dstSize) return true;
  // Cut: dst holds the first dstSize-1 bytes and the full result goes on behind them, so a
  // character that reaches the end of what is known was split and is dropped.
  dst[knownPrefixLength(dst, dstSize - 1, cp)] = '\0';
  return false;
}

bool formatTextV(char* dst, size_t dstSize, const char* format, va_list args) {
  return formatTextCpV(kProgramCodePage, dst, dstSize, format, args);
}

bool formatText(char* dst, size_t dstSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool fitted = formatTextCpV(kProgramCodePage, dst, dstSize, format, args);
  va_end(args);
  return fitted;
}

bool formatTextCp(CodePage cp, char* dst, size_t dstSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool fitted = formatTextCpV(cp, dst, dstSize, format, args);
  va_end(args);
  return fitted;
}

// Rows and cells of JIS X 0208 run 0x21..0x7E; Shift_JIS folds each pair of rows into one
// lead byte (0x81..0x9F, then 0xE0..0xEF) and spreads the cells over the trail bytes
// 0x40..0x7E, 0x80..0x9E (odd rows) and 0x9F..0xFC (even rows).
// Examples: 0x2121 -> 0x8140, 0x2422 -> 0x82A0, 0x3021 -> 0x889F, 0x7E7E -> 0xEFFC; 0 for a
// code outside the table.
uint16_t jisToSjis(uint16_t jis) {
  unsigned hi = jis >> 8;
  unsigned lo = jis & 0xFF;
  if (hi < 0x21 || hi > 0x7E || lo < 0x21 || lo > 0x7E) return 0;
  if (hi & 1) {
    lo += 0x1F;
    if (lo >= 0x7F) ++lo;
  } else {
    lo += 0x7E;
  }
  hi = ((hi - 0x21) >> 1) + 0x81;
  if (hi > 0x9F) hi += 0x40;
  return static_cast<uint16_t>((hi << 8) | lo);
}
