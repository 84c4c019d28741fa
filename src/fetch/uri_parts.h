// A URI text split in place into scheme, host, port and path, and the resolution of a
// relative redirect location against the URI of the attempt that received it.
#pragma once
#include <cstddef>
#include <cstdint>

struct UriParts {
  const char* scheme;      // text before "://"; the literal "http" when there is none
  char* host;              // between "://" (or the start) and the first '/', without ":port"
                           // and without userinfo; an IPv6 address keeps its brackets ("[::1]")
  char* userinfo;          // "user:pass" before the host's '@' (still percent-encoded); null when none
  uint16_t port;           // decimal after the first ':' of the host part (after the ']' of an IPv6
                           // address; bad digits: 0); 0 when none
  char* path;              // after the first '/' behind the host; keeps the query and a "<alt_name>",
                           // never the fragment (splitUri takes it out)
  uint32_t portDefaulted;  // set by applyDefaultPort when port was 0
};

// Splits text in place: terminators are written into it and the parts point into it. A
// fragment ("#..." up to an alternative name) is taken out first, so neither the request
// nor the local name ever sees it: "http://h/a.htm#x/y" is host "h", path "a.htm". The
// text must have room for one byte beyond its terminator: a host followed directly by
// "<alt_name>" (no '/') has its tail moved one byte to the right so that path starts at '<'.
void splitUri(char* text, UriParts& parts);

// The port a scheme has when the URI names none: 443 for "https" (any case), else 80.
uint16_t defaultPort(const char* scheme);
// When parts.port is 0: defaultPort of the scheme, and portDefaulted = 1.
void applyDefaultPort(UriParts& parts);

// Resolves a Location value against the URI of the attempt (base, already split, default
// port applied) into an absolute URI text in out (outSize bytes, e.g. 1024).
//   "http://b/x"         -> unchanged (any value holding "://")
//   "/p?q"               -> "scheme://host[:port]/p?q"
//   "//other/p"          -> "scheme://other/p"
//   "p", "../p", "?q"    -> merged with the base path and dot segments removed (RFC 3986 5.2)
//   ""                   -> the base URI itself (without its fragment)
// The base port is written only when it was given explicitly (portDefaulted 0). A "<alt_name>"
// at the end of the base path is not part of the base. Returns 1 on success; 0 when the result
// does not fit or the value names another scheme without "//" (such as "mailto:x"); out is
// then empty.
int resolveLocation(const UriParts& base, const char* location, char* out, size_t outSize);
