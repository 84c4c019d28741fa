// Reading and writing numeric IPv4 and IPv6 addresses, and telling a host that is one
// (a literal of a URI) from a name.
#include "net/address_text.h"

#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace {

// "a.b.c.d" from p up to end into four bytes (decimal numbers of 0 to 255, no leading zero).
bool parseIpv4(const char* p, const char* end, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    int digits = 0;
    uint32_t value = 0;
    const char* first = p;
    while (p < end && *p >= '0' && *p <= '9') {
      value = value * 10 + uint32_t(*p++ - '0');
      if (++digits > 3) return false;
    }
    // No leading zero, as the system's parser takes it ("01" reads as octal elsewhere).
    if (digits == 0 || value > 255 || (digits > 1 && *first == '0')) return false;
    bytes[i] = uint8_t(value);
    if (i < 3) {
      if (p >= end || *p != '.') return false;
      ++p;
    }
  }
  return p == end;
}

// An IPv6 text into sixteen bytes: groups of one to four hex digits, at most one "::", and
// an IPv4 address in place of the last two groups.
bool parseIpv6(const char* text, uint8_t* bytes) {
  uint16_t head[8], tail[8];
  int heads = 0, tails = 0;
  bool gap = false;
  const char* p = text;
  const char* end = text + strlen(text);
  if (p[0] == ':') {
    if (p[1] != ':') return false;
    gap = true;
    p += 2;
  }
  while (p < end) {
    uint16_t* groups = gap ? tail : head;
    int& n = gap ? tails : heads;
    if (heads + tails >= 8) return false;
    // An IPv4 tail: digits up to a '.' before the next ':'.
    const char* q = p;
    while (q < end && hexValue(*q) >= 0) ++q;
    if (q < end && *q == '.') {
      uint8_t v4[4];
      if (heads + tails > 6 || !parseIpv4(p, end, v4)) return false;
      groups[n++] = uint16_t(v4[0] << 8 | v4[1]);
      groups[n++] = uint16_t(v4[2] << 8 | v4[3]);
      p = end;
      break;
    }
    if (q == p || q - p > 4) return false;
    uint32_t value = 0;
    for (const char* d = p; d < q; ++d) value = value * 16 + uint32_t(hexValue(*d));
    groups[n++] = uint16_t(value);
    p = q;
    if (p == end) break;
    if (*p != ':') return false;
    ++p;
    if (*p == ':') {
      if (gap) return false;
      gap = true;
      ++p;
    } else if (p == end) {
      return false;  // a trailing single ':'
    }
  }
  const int total = heads + tails;
  if (gap ? total > 7 : total != 8) return false;
  uint16_t groups[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < heads; ++i) groups[i] = head[i];
  for (int i = 0; i < tails; ++i) groups[8 - tails + i] = tail[i];
  for (int i = 0; i < 8; ++i) {
    bytes[2 * i] = uint8_t(groups[i] >> 8);
    bytes[2 * i + 1] = uint8_t(groups[i]);
  }
  return true;
}

}  // namespace

int parseAddressText(const char* text, SocketAddress& out) {
  if (!text || !*text) return 0;
  SocketAddress a{};
  if (findChar(text, ':')) {
    a.family = ADDRESS_IPV6;
    if (!parseIpv6(text, a.bytes)) return 0;
  } else {
    a.family = ADDRESS_IPV4;
    if (!parseIpv4(text, text + strlen(text), a.bytes)) return 0;
  }
  out = a;
  return 1;
}

void formatAddressText(const SocketAddress& address, char* out, size_t size) {
  const uint8_t* b = address.bytes;
  if (address.family != ADDRESS_IPV6) {
    formatText(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return;
  }
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (memcmp(b, kMappedPrefix, 12) == 0) {
    formatText(out, size, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of zero groups, at least two long; the first of equal ones.
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  char text[kAddressTextSize] = "";
  size_t length = 0;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      formatText(text + length, sizeof text - length, "::");
      length = strlen(text);
      i += bestLength - 1;
      continue;
    }
    const bool afterGap = bestStart >= 0 && i == bestStart + bestLength;
    formatText(text + length, sizeof text - length, (i == 0 || afterGap) ? "%x" : ":%x", unsigned(groups[i]));
    length = strlen(text);
  }
  formatText(out, size, "%s", text);
}

void formatAddressPort(const SocketAddress& address, uint16_t port, char* out, size_t size) {
  char text[kAddressTextSize];
  formatAddressText(address, text, sizeof text);
  formatText(out, size, address.family == ADDRESS_IPV6 ? "[%s]:%hu" : "%s:%hu", text, port);
}

int hostLiteral(const char* host, SocketAddress& out) {
  if (!host || !*host) return 0;
  const size_t length = strlen(host);
  if (host[0] == '[') {
    if (length < 3 || host[length - 1] != ']' || length - 2 >= kAddressTextSize) return 0;
    char inner[kAddressTextSize];
    copyTextN(inner, sizeof inner, host + 1, length - 2);
    SocketAddress a{};
    if (!parseAddressText(inner, a) || a.family != ADDRESS_IPV6) return 0;
    out = a;
    return 1;
  }
  SocketAddress a{};
  if (findChar(host, ':') || !parseAddressText(host, a)) return 0;
  out = a;
  return 1;
}
