// The cookies that servers set during this process: parsed from Set-Cookie, held per host (or
// per domain), replaced by name, and sent back only where they belong. Cookies given on the
// command line go to every host.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kCookieJarCapacity = 64;  // cookies held at most; further new names are refused
constexpr int kCookieHostSize = 256;
constexpr int kCookieNameSize = 128;
constexpr int kCookieValueSize = 1024;

struct Cookie {
  char host[kCookieHostSize];    // the setting host, or the Domain attribute without its dot
  char name[kCookieNameSize];
  char value[kCookieValueSize];
  uint32_t domainWide;           // 1: also sent to the subdomains of host
  uint32_t secure;               // 1: only sent over TLS
};

struct CookieJar {
  Cookie items[kCookieJarCapacity];
  int count;
};

// The process-wide jar the worker fills; kept for the rest of the process.
extern CookieJar cookieJar;
// Empties the jar. For tests and a fresh process.
void resetCookieJar(CookieJar& jar = cookieJar);

// Takes the first cookie of one Set-Cookie value (value as findHeader returns it; it ends at
// CR or the terminator) that host sent, over TLS when tls is 1:
//   "a=1; path=/"       -> name "a", value "1"
//   " b = 2 ;x"         -> name "b", value "2" (blanks around '=' and the value trimmed)
//   "s=1; Domain=.example.com" from "www.example.com" -> sent to example.com and its subdomains
// The Domain attribute is honoured when it has an inner dot and host is that domain or lies
// in it; otherwise the cookie stays with host. "Secure" limits it to TLS; "Max-Age" of 0 or
// less removes a held cookie of that name. Attributes are otherwise ignored. A cookie whose
// name is already held for the same scope replaces the old value.
// Returns 1 when the cookie was stored (or removed); 0 when it was ignored: no '=', an empty
// name or one with blanks or separators, a control byte in name or value, a name or value too
// long for its field, a full jar, or over plain http (tls 0) a Secure cookie or one that would
// replace or remove a held Secure cookie (plain http must not touch what only TLS may see).
int acceptSetCookie(CookieJar& jar, const char* host, const char* value, int tls);

// The text of the Cookie header for a request to host (out, outSize bytes, e.g. 4096): the
// option cookies (the /cookie: text, for every host) first, then "; " and each held cookie
// "name=value" that belongs to host (same host, any case, or a domainWide cookie of a domain
// that host equals or lies in; secure ones only when tls is 1). A cookie that does not fit is
// left out whole; out is always terminated. Returns 1 when everything fitted, else 0.
int composeCookieHeader(const CookieJar& jar, const char* optionCookie, const char* host, int tls, char* out,
                        size_t outSize);
