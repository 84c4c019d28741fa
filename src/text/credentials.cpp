// URI userinfo: where it is, its Basic value and the masked copy of texts that show it.
#include "text/credentials.h"

#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace {

// The end of the authority that begins at from: the first '/', '?', '#', blank, quote,
// angle bracket or line end.
const char* authorityEnd(const char* from) {
  const char* p = from;
  while (*p && !std::strchr("/?#\"<> \t\r\n", *p)) ++p;
  return p;
}

// The last '@' in [from, end), or null.
const char* lastAt(const char* from, const char* end) {
  const char* at = nullptr;
  for (const char* p = from; p < end; ++p)
    if (*p == '@') at = p;
  return at;
}

}  // namespace

int findUserinfo(const char* text, const char*& start, size_t& length) {
  start = nullptr;
  length = 0;
  const char* mark = std::strstr(text, "://");
  const char* from = mark ? mark + 3 : text;
  const char* at = lastAt(from, authorityEnd(from));
  if (!at) return 0;
  start = from;
  length = size_t(at - from);
  return 1;
}

int basicCredentials(const char* userinfo, size_t length, char* out, size_t outSize) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (outSize == 0) return 0;
  out[0] = '\0';
  // Percent-decoded first; a '%' without two hex digits stays as it is.
  unsigned char plain[1024];
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (n == sizeof plain) return 0;
    int high = -1, low = -1;
    if (userinfo[i] == '%' && i + 2 < length) {
      high = hexValue(userinfo[i + 1]);
      low = hexValue(userinfo[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      plain[n++] = static_cast<unsigned char>(high * 16 + low);
      i += 2;
    } else {
      plain[n++] = static_cast<unsigned char>(userinfo[i]);
    }
  }
  if ((n + 2) / 3 * 4 + 1 > outSize) return 0;
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t b = uint32_t(plain[i]) << 16 | (i + 1 < n ? uint32_t(plain[i + 1]) << 8 : 0) |
                       (i + 2 < n ? uint32_t(plain[i + 2]) : 0);
    out[o++] = kDigits[b >> 18 & 63];
    out[o++] = kDigits[b >> 12 & 63];
    out[o++] = i + 1 < n ? kDigits[b >> 6 & 63] : '=';
    out[o++] = i + 2 < n ? kDigits[b & 63] : '=';
  }
  out[o] = '\0';
  return 1;
}

size_t maskedUriRoom(const char* text) {
  // Each masked password grows by at most three bytes ("" -> "***"), and each needs a "://".
  size_t marks = 0;
  for (const char* p = std::strstr(text, "://"); p; p = std::strstr(p + 3, "://")) ++marks;
  return std::strlen(text) + 3 * marks + 1;
}

int maskUriPasswords(const char* text, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  size_t o = 0;
  int fitted = 1;
  out[0] = '\0';
  auto put = [&](const char* s, size_t n) {
    if (n >= outSize - o) {
      n = outSize - o - 1;
      fitted = 0;
    }
    std::memcpy(out + o, s, n);
    o += n;
    out[o] = '\0';
  };
  const char* p = text;
  for (const char* mark = std::strstr(p, "://"); mark; mark = std::strstr(p, "://")) {
    const char* from = mark + 3;
    const char* end = authorityEnd(from);
    const char* at = lastAt(from, end);
    const char* colon = at ? static_cast<const char*>(std::memchr(from, ':', size_t(at - from))) : nullptr;
    if (!colon) {
      put(p, size_t(end - p));
    } else {
      put(p, size_t(colon + 1 - p));
      put("***", 3);
      put(at, size_t(end - at));
    }
    p = end;
  }
  put(p, std::strlen(p));
  return fitted;
}
