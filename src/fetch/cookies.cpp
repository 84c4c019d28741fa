// The cookie jar: what servers set with Set-Cookie, held per host (or per domain when a valid
// Domain attribute widens it), one value per name, sent back only where it belongs and
// bounded so the composed Cookie header always fits its field.
#include "fetch/cookies.h"

#include <cstring>
#include <mutex>

#include "net/address_text.h"
#include "text/text.h"

CookieJar cookieJar;

namespace {

// Several workers take and send cookies at once: every jar is read and changed under it.
std::mutex jarGuard;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A cookie name is an HTTP token: visible ASCII without separators.
bool isTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// [start, end) with blanks trimmed at both ends.
void trim(const char*& start, const char*& end) {
  while (start < end && isBlank(*start)) ++start;
  while (end > start && isBlank(end[-1])) --end;
}

bool equalNoCase(const char* a, size_t aLength, const char* b) {
  return strlen(b) == aLength && compareNoCaseN(a, b, aLength) == 0;
}

// host is domain itself or one of its subdomains (any case).
bool hostInDomain(const char* host, const char* domain) {
  const size_t h = strlen(host);
  const size_t d = strlen(domain);
  if (h == d) return compareNoCase(host, domain) == 0;
  return h > d && host[h - d - 1] == '.' && compareNoCase(host + h - d, domain) == 0;
}

// A host written as an address (a dotted IPv4 one, or IPv6 in brackets) has no domain above
// it, so a Domain attribute never widens its cookies.
bool isAddressHost(const char* host) {
  SocketAddress address;
  return hostLiteral(host, address) == 1;
}

// A domain with a dot that is neither its first nor its last byte.
bool hasInnerDot(const char* domain) {
  const size_t n = strlen(domain);
  if (n < 3 || domain[n - 1] == '.') return false;
  return memchr(domain + 1, '.', n - 2) != nullptr;
}

int findCookie(const CookieJar& jar, const char* scope, const char* name, uint32_t domainWide) {
  for (int i = 0; i < jar.count; ++i) {
    const Cookie& c = jar.items[i];
    if (c.domainWide == domainWide && compareNoCase(c.host, scope) == 0 && strcmp(c.name, name) == 0) return i;
  }
  return -1;
}

bool belongsTo(const Cookie& c, const char* host, int tls) {
  if (c.secure && !tls) return false;
  return c.domainWide ? hostInDomain(host, c.host) : compareNoCase(c.host, host) == 0;
}

}  // namespace

void resetCookieJar(CookieJar& jar) {
  std::lock_guard<std::mutex> hold(jarGuard);
  memset(&jar, 0, sizeof jar);
}

int acceptSetCookie(CookieJar& jar, const char* host, const char* value, int tls) {
  std::lock_guard<std::mutex> hold(jarGuard);
  const char* end = value;
  while (!isLineEnd(*end)) ++end;
  const char* semicolon = value;
  while (semicolon < end && *semicolon != ';') ++semicolon;
  const char* equals = value;
  while (equals < semicolon && *equals != '=') ++equals;
  if (equals == semicolon) return 0;  // no '=' in the first cookie

  const char* nameStart = value;
  const char* nameEnd = equals;
  trim(nameStart, nameEnd);
  const char* valueStart = equals + 1;
  const char* valueEnd = semicolon;
  trim(valueStart, valueEnd);
  if (nameStart == nameEnd) return 0;
  for (const char* p = nameStart; p < nameEnd; ++p) {
    if (!isTokenChar(static_cast<unsigned char>(*p))) return 0;
  }
  for (const char* p = valueStart; p < valueEnd; ++p) {
    if (isControl(static_cast<unsigned char>(*p))) return 0;
  }
  const size_t nameLength = size_t(nameEnd - nameStart);
  const size_t valueLength = size_t(valueEnd - valueStart);
  if (nameLength >= kCookieNameSize || valueLength >= kCookieValueSize || strlen(host) >= kCookieHostSize) return 0;

  Cookie cookie;
  memset(&cookie, 0, sizeof cookie);
  memcpy(cookie.name, nameStart, nameLength);
  memcpy(cookie.value, valueStart, valueLength);
  copyText(cookie.host, host);
  bool expired = false;

  // Attributes: ";"-separated, "Name" or "Name=value".
  for (const char* a = semicolon; a < end;) {
    const char* attrStart = a + 1;
    const char* attrEnd = attrStart;
    while (attrEnd < end && *attrEnd != ';') ++attrEnd;
    a = attrEnd;
    const char* attrEquals = attrStart;
    while (attrEquals < attrEnd && *attrEquals != '=') ++attrEquals;
    const char* keyStart = attrStart;
    const char* keyEnd = attrEquals;
    trim(keyStart, keyEnd);
    const char* argStart = attrEquals < attrEnd ? attrEquals + 1 : attrEnd;
    const char* argEnd = attrEnd;
    trim(argStart, argEnd);
    const size_t keyLength = size_t(keyEnd - keyStart);
    if (equalNoCase(keyStart, keyLength, "Secure")) {
      cookie.secure = 1;
    } else if (equalNoCase(keyStart, keyLength, "Max-Age")) {
      // "-1", "0", "00": the server asks to forget the cookie.
      bool zero = argStart < argEnd;
      for (const char* p = argStart; p < argEnd; ++p) zero = zero && *p == '0';
      if ((argStart < argEnd && *argStart == '-') || zero) expired = true;
    } else if (equalNoCase(keyStart, keyLength, "Domain")) {
      if (argStart < argEnd && *argStart == '.') ++argStart;
      char domain[kCookieHostSize];
      if (argStart < argEnd && copyTextN(domain, sizeof domain, argStart, size_t(argEnd - argStart)) &&
          hasInnerDot(domain) && !isAddressHost(host) && hostInDomain(host, domain)) {
        copyText(cookie.host, domain);
        cookie.domainWide = 1;
      }
    }
  }

  const int held = findCookie(jar, cookie.host, cookie.name, cookie.domainWide);
  if (!tls && (cookie.secure || (held >= 0 && jar.items[held].secure))) return 0;
  if (expired) {
    if (held < 0) return 0;
    memmove(&jar.items[held], &jar.items[held + 1], sizeof(Cookie) * size_t(jar.count - held - 1));
    --jar.count;
    return 1;
  }
  if (held >= 0) {
    jar.items[held] = cookie;
    return 1;
  }
  if (jar.count >= kCookieJarCapacity) return 0;
  jar.items[jar.count++] = cookie;
  return 1;
}

int composeCookieHeader(const CookieJar& jar, const char* optionCookie, const char* host, int tls, char* out,
                        size_t outSize) {
  std::lock_guard<std::mutex> hold(jarGuard);
  if (outSize == 0) return 0;
  out[0] = '\0';
  int fitted = 1;
  size_t length = 0;
  const size_t optionLength = strlen(optionCookie);
  if (optionLength < outSize) {
    memcpy(out, optionCookie, optionLength + 1);
    length = optionLength;
  } else {
    fitted = 0;
  }
  for (int i = 0; i < jar.count; ++i) {
    const Cookie& c = jar.items[i];
    if (!belongsTo(c, host, tls)) continue;
    const size_t separator = length ? 2 : 0;
    const size_t n = strlen(c.name);
    const size_t v = strlen(c.value);
    if (length + separator + n + 1 + v >= outSize) {
      fitted = 0;
      continue;
    }
    if (separator) memcpy(out + length, "; ", 2);
    length += separator;
    memcpy(out + length, c.name, n);
    length += n;
    out[length++] = '=';
    memcpy(out + length, c.value, v);
    length += v;
    out[length] = '\0';
  }
  return fitted;
}
