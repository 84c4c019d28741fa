// UTF-16 to UTF-8: every character has a form; only a lone surrogate (no character at all)
// is refused.
#include "platform/utf16_text.h"

// Decodes one code point at a time and hands its bytes to put, which stops storing once out is
// full while the scan runs on, so a lone surrogate further along still gives
// UTF16_NOT_REPRESENTABLE, not UTF16_TOO_LONG.
Utf16Conversion utf16ToProgramText(const char16_t* text, size_t length, char* out, size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  size_t used = 0;
  bool tooLong = false;
  auto put = [&](unsigned char byte) {
    // Keeps one byte free for the terminator: with outSize 4, three bytes fit.
    if (used + 1 < outSize)
      out[used] = char(byte);
    else
      tooLong = true;
    ++used;
  };
  auto refuse = [&] {
    if (outSize > 0) out[0] = '\0';
    return UTF16_NOT_REPRESENTABLE;
  };
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return refuse();
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; ++i consumes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return refuse();
    }
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  // Empty text never calls put, so outSize 0 needs its own test.
  if (tooLong || outSize == 0) {
    if (outSize > 0) out[0] = '\0';
    return UTF16_TOO_LONG;
  }
  out[used] = '\0';
  return UTF16_CONVERTED;
}
