// The title scan of a saved page and the file name made from the title. The scan looks at
// the page through a window of 1024 bytes: a <meta> tag or a <title> element has to fit in
// the window to count. The bytes searched for ('<', '>', "</") never occur inside a
// double-byte character of Shift_JIS, EUC-JP or UTF-8, so the window is searched bytewise.
#include "fetch/title.h"

#include <cstring>

#include "fetch/local_name.h"
#include "platform/charset.h"
#include "text/text.h"

namespace {

const char* findByte(const char* data, size_t size, char c) {
  return static_cast<const char*>(memchr(data, c, size));
}

bool hasPrefixNoCase(const char* data, size_t size, const char* prefix) {
  const size_t n = strlen(prefix);
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

void dropWindow(TitleScan& scan) {
  scan.filled = 0;
  scan.kept = 0;
  scan.inMeta = 0;
  scan.inTitle = 0;
}

// Moves window[from..filled) to the start; the next bytes are read in behind them.
void keepFrom(TitleScan& scan, size_t from) {
  memmove(scan.window, scan.window + from, scan.filled - from);
  scan.filled -= from;
  scan.kept = scan.filled;
}

// The charset named by a meta tag, lower-cased, or the state as it was.
int32_t charsetOfMeta(const char* tag, size_t length, int32_t current) {
  char lower[kTitleWindowSize + 1];
  for (size_t i = 0; i < length; ++i) {
    const char c = tag[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  }
  lower[length] = '\0';
  const char* at = strstr(lower, "charset");
  if (!at) return current;
  const char* p = strchr(at, '=');
  if (!p) return current;
  ++p;
  // Blanks and an opening quote (<meta charset="euc-jp">) come before the name.
  while (*p == ' ' || *p == '"' || *p == '\'') ++p;
  if (strncmp(p, "shift_jis", 9) == 0 || strncmp(p, "x-sjis", 6) == 0) return TITLE_CHARSET_SJIS;
  if (strncmp(p, "euc-jp", 6) == 0) return TITLE_CHARSET_EUCJP;
  if (strncmp(p, "iso-8859-1", 10) == 0 || strncmp(p, "utf-8", 5) == 0 || strncmp(p, "windows-1252", 12) == 0)
    return TITLE_CHARSET_SINGLE;
  return current;
}

// Bytes of the character at data[i] in the page's charset (as far as it is known).
size_t pageCharLength(const char* data, size_t i, size_t size, int32_t charset) {
  const unsigned char b = static_cast<unsigned char>(data[i]);
  if (charset == TITLE_CHARSET_SJIS) return isSjisLeadByte(b) && i + 1 < size ? 2 : 1;
  if (charset == TITLE_CHARSET_EUCJP) return b >= 0x80 && i + 1 < size ? 2 : 1;
  char one[5] = {};
  for (size_t k = 0; k < 4 && i + k < size; ++k) one[k] = data[i + k];
  const size_t n = charLength(one);
  return n ? n : 1;
}

void takeTitle(TitleScan& scan, const char* text, size_t size) {
  size_t n = 0;
  while (n < size) {
    const size_t step = pageCharLength(text, n, size, scan.charset);
    if (n + step > kTitleSize - 1) break;
    n += step;
  }
  memcpy(scan.title, text, n);
  scan.title[n] = '\0';
  scan.titleTaken = 1;
}

// One look at the window after bytes were read into it (or the input ended).
void scanWindow(TitleScan& scan) {
  const size_t len = scan.filled;
  size_t pos = 0;
  if (scan.inMeta) {
    const char* gt = len > 6 ? findByte(scan.window + 6, len - 6, '>') : nullptr;
    if (!gt) {
      dropWindow(scan);
      return;
    }
    scan.charset = charsetOfMeta(scan.window, size_t(gt - scan.window), scan.charset);
    scan.inMeta = 0;
    pos = size_t(gt - scan.window) + 1;
  } else if (scan.inTitle) {
    const char* close = nullptr;
    for (size_t i = 7; i + 1 < len; ++i) {
      if (scan.window[i] == '<' && scan.window[i + 1] == '/') {
        close = scan.window + i;
        break;
      }
    }
    if (!close) {
      dropWindow(scan);
      return;
    }
    const size_t at = size_t(close - scan.window);
    if (hasPrefixNoCase(close, len - at, "</title>")) takeTitle(scan, scan.window + 7, at - 7);
    scan.inTitle = 0;
    pos = at + 2;
  }
  for (;;) {
    if (scan.charset != TITLE_CHARSET_UNKNOWN && scan.titleTaken) {
      scan.finished = 1;
      return;
    }
    const char* lt = pos < len ? findByte(scan.window + pos, len - pos, '<') : nullptr;
    if (!lt) {
      dropWindow(scan);
      return;
    }
    const size_t at = size_t(lt - scan.window);
    const size_t rest = len - at;
    if (scan.charset == TITLE_CHARSET_UNKNOWN && hasPrefixNoCase(lt, rest, "<meta ")) {
      scan.inMeta = 1;
      keepFrom(scan, at);
      return;
    }
    if (rest < 7) {
      keepFrom(scan, at);
      return;
    }
    if (hasPrefixNoCase(lt, rest, "<title>")) {
      scan.inTitle = 1;
      keepFrom(scan, at);
      return;
    }
    pos = at + 1;
  }
}

bool isValidInCodePage(const char* text, CodePage cp) {
  for (const char* p = text; *p; p += charLength(p, cp)) {
    const unsigned char b = static_cast<unsigned char>(*p);
    const size_t n = charLength(p, cp);
    if (cp == CODEPAGE_SJIS) {
      if (isSjisLeadByte(b)) {
        const unsigned char t = static_cast<unsigned char>(p[1]);
        if (n != 2 || t < 0x40 || t == 0x7F || t > 0xFC) return false;
      }
    } else if (b >= 0x80 && n == 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

void startTitleScan(TitleScan& scan) { memset(&scan, 0, sizeof scan); }

int feedTitleScan(TitleScan& scan, const char* data, size_t size) {
  while (size > 0 && !scan.finished) {
    const size_t room = kTitleWindowSize - scan.filled;
    const size_t n = size < room ? size : room;
    memcpy(scan.window + scan.filled, data, n);
    scan.filled += n;
    data += n;
    size -= n;
    if (scan.filled == kTitleWindowSize) scanWindow(scan);
  }
  return scan.finished ? 1 : 0;
}

void finishTitleScan(TitleScan& scan) {
  if (scan.finished) return;
  if (scan.filled > scan.kept) scanWindow(scan);
  // Nothing more can be read: a window that still begins with a tag is looked at again
  // until it is dropped; each look drops it or moves past a tag.
  for (int guard = 0; guard < 4 && !scan.finished && (scan.inMeta || scan.inTitle); ++guard) scanWindow(scan);
  scan.finished = 1;
}

void scanTitle(const char* data, size_t size, TitleScan& scan) {
  startTitleScan(scan);
  feedTitleScan(scan, data, size);
  finishTitleScan(scan);
}

int titleFileName(const TitleScan& scan, char* name, size_t nameSize, CodePage cp) {
  if (nameSize == 0) return 0;
  name[0] = '\0';
  if (!scan.titleTaken || scan.title[0] == '\0') return 0;

  // First the title as Shift_JIS (for the Japanese charsets) or as its own bytes.
  char sjis[kTitleSize];
  size_t n = 0;
  const char* t = scan.title;
  const size_t length = strlen(t);
  bool japanese = false;
  if (scan.charset == TITLE_CHARSET_EUCJP) {
    japanese = true;
    for (size_t i = 0; i < length; ++i) {
      const unsigned char b = static_cast<unsigned char>(t[i]);
      if (b < 0x80) {
        sjis[n++] = char(b);
        continue;
      }
      if (i + 1 >= length) break;  // a lone lead byte at the end
      const uint16_t jis = uint16_t(((b << 8) | static_cast<unsigned char>(t[i + 1])) & 0x7F7F);
      uint16_t code = jisToSjis(jis);
      if (code == 0) code = jis;
      sjis[n++] = char(code >> 8);
      sjis[n++] = char(code & 0xFF);
      ++i;
    }
    sjis[n] = '\0';
  } else {
    japanese = scan.charset == TITLE_CHARSET_SJIS;
    memcpy(sjis, t, length + 1);
    n = length;
  }

  // Then in the program's code page.
  char converted[kTitleSize * 3 + 1];
  if (japanese && cp != CODEPAGE_SJIS) {
    size_t convertedLength = 0;
    if (!convertCodePage(CODEPAGE_SJIS, cp, sjis, n, converted, sizeof converted, convertedLength)) return 0;
  } else {
    memcpy(converted, sjis, n + 1);
  }
  if (!isValidInCodePage(converted, cp)) return 0;

  size_t pos = 0;
  for (const char* p = converted; *p; p += charLength(p, cp)) {
    const size_t step = charLength(p, cp);
    if (step == 1) {
      const unsigned char b = static_cast<unsigned char>(*p);
      if (b < 0x20 || b == 0x7F || b == '<' || b == '>' || b == '|') {
        name[0] = '\0';
        return 0;
      }
      if (!safeNameChar(name, nameSize, pos, b, cp)) {
        name[0] = '\0';
        return 0;
      }
      continue;
    }
    if (pos + step >= nameSize) {
      name[0] = '\0';
      return 0;
    }
    memcpy(name + pos, p, step);
    pos += step;
    name[pos] = '\0';
  }
  if (pos + 4 >= nameSize) {
    name[0] = '\0';
    return 0;
  }
  memcpy(name + pos, ".htm", 5);
  if (!isSafeLocalName(name, 0, platformNameRules(), cp)) {
    name[0] = '\0';
    return 0;
  }
  return 1;
}
