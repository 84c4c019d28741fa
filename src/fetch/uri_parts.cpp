// Splitting URI texts in place, and resolving relative redirect locations against the URI of
// the attempt (RFC 3986, section 5.2) into an absolute URI text.
#include "fetch/uri_parts.h"

#include <cstring>

#include "text/text.h"

namespace {

// Takes the fragment (a '#' and what follows it, up to an alternative name) out of text in
// place: it names a place inside the resource, is never sent and names no file. A '#'
// behind the first '<' belongs to the alternative name and stays:
//   "a/p.htm#s/x" -> "a/p.htm"   "p#s<n.htm>" -> "p<n.htm>"   "p<a#b>" unchanged
void dropFragment(char* text) {
  char* hash = findChar(text, '#');
  if (!hash) return;
  char* angle = findChar(text, '<');
  if (angle && angle < hash) return;
  char* rest = angle ? angle : hash + strlen(hash);
  memmove(hash, rest, strlen(rest) + 1);
}

}  // namespace

void splitUri(char* text, UriParts& parts) {
  parts.port = 0;
  parts.portDefaulted = 0;
  char* rest = text;
  if (char* mark = const_cast<char*>(findText(text, "://"))) {
    *mark = '\0';
    parts.scheme = text;
    rest = mark + 3;
  } else {
    parts.scheme = "http";
  }
  dropFragment(rest);
  if (char* slash = findChar(rest, '/')) {
    *slash = '\0';
    parts.path = slash + 1;
  } else if (char* angle = findChar(rest, '<')) {
    // "host<name>": the alternative name becomes the path, so the host needs its own
    // terminator; the tail moves one byte into the room the caller left behind the text.
    memmove(angle + 1, angle, strlen(angle) + 1);
    *angle = '\0';
    parts.path = angle + 1;
  } else {
    parts.path = rest + strlen(rest);
  }
  // Credentials before the host ("user:pass@host") are no part of the host: the Host header,
  // the connection and the local names never see them. The last '@' ends them.
  parts.userinfo = nullptr;
  if (char* at = findLastChar(rest, '@')) {
    *at = '\0';
    parts.userinfo = rest;
    rest = at + 1;
  }
  parts.host = rest;
  // An IPv6 address stays in its brackets ("[::1]"), as the Host header and CONNECT carry
  // it; the port follows the ']'. Without the ']' no port is read out of its colons.
  char* portMark = rest;
  if (rest[0] == '[') {
    char* close = findChar(rest, ']');
    portMark = close ? close + 1 : rest + strlen(rest);
  }
  if (char* colon = findChar(portMark, ':')) {
    *colon = '\0';
    uint32_t value = 0;
    const char* digit = colon + 1;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
      value = value * 10 + uint32_t(*digit - '0');
      if (value > 0xFFFF) break;
    }
    // Anything but a number that fits a port gives 0, so the default is taken.
    parts.port = (*digit == '\0' && digit != colon + 1 && value <= 0xFFFF) ? uint16_t(value) : 0;
  }
}

uint16_t defaultPort(const char* scheme) { return compareNoCase(scheme, "https") == 0 ? 443 : 80; }

void applyDefaultPort(UriParts& parts) {
  if (parts.port != 0) {
    parts.portDefaulted = 0;
    return;
  }
  parts.port = defaultPort(parts.scheme);
  parts.portDefaulted = 1;
}

namespace {

constexpr size_t kWorkSize = 4096;

// A bounded text being built; `ok` drops to false at the first piece that does not fit.
struct Builder {
  char* buf;
  size_t size;
  size_t length;
  bool ok;
};

void put(Builder& b, const char* s, size_t n) {
  if (!b.ok) return;
  if (n >= b.size - b.length) {
    b.ok = false;
    return;
  }
  memcpy(b.buf + b.length, s, n);
  b.length += n;
  b.buf[b.length] = '\0';
}

void put(Builder& b, const char* s) { put(b, s, strlen(s)); }

// The parts of a reference; a part that is absent has a null start.
struct Reference {
  const char* authority;
  size_t authorityLength;
  const char* path;
  size_t pathLength;
  const char* query;  // behind the '?'
  size_t queryLength;
  const char* fragment;  // behind the '#'
  size_t fragmentLength;
};

// Position of the first of the given delimiters in s, or its end.
const char* findFirstOf(const char* s, const char* delimiters) {
  const char* end = s + strlen(s);
  for (const char* d = delimiters; *d; ++d) {
    const char* hit = findChar(s, *d);
    if (hit && hit < end) end = hit;
  }
  return end;
}

void splitReference(const char* s, Reference& r) {
  memset(&r, 0, sizeof r);
  if (s[0] == '/' && s[1] == '/') {
    r.authority = s + 2;
    const char* end = findFirstOf(r.authority, "/?#");
    r.authorityLength = size_t(end - r.authority);
    s = end;
  }
  r.path = s;
  const char* pathEnd = findFirstOf(s, "?#");
  r.pathLength = size_t(pathEnd - s);
  s = pathEnd;
  if (*s == '?') {
    r.query = s + 1;
    const char* end = findFirstOf(r.query, "#");
    r.queryLength = size_t(end - r.query);
    s = end;
  }
  if (*s == '#') {
    r.fragment = s + 1;
    r.fragmentLength = strlen(r.fragment);
  }
}

// Removes "." and ".." segments (RFC 3986, 5.2.4) from path into out.
void removeDotSegments(const char* path, Builder& out) {
  char in[kWorkSize];
  if (!copyText(in, sizeof in, path)) {
    out.ok = false;
    return;
  }
  char* p = in;
  while (*p) {
    if (strncmp(p, "../", 3) == 0) {
      p += 3;
    } else if (strncmp(p, "./", 2) == 0) {
      p += 2;
    } else if (strncmp(p, "/./", 3) == 0) {
      p += 2;
    } else if (strcmp(p, "/.") == 0) {
      p[1] = '/';
      p += 1;
    } else if (strncmp(p, "/../", 4) == 0 || strcmp(p, "/..") == 0) {
      if (p[3] == '/') {
        p += 3;
      } else {
        p[2] = '/';
        p += 2;
      }
      // Drop the last segment written, with the '/' before it.
      if (out.ok) {
        const char* last = findLastChar(out.buf, '/');
        out.length = last ? size_t(last - out.buf) : 0;
        out.buf[out.length] = '\0';
      }
    } else if (strcmp(p, ".") == 0 || strcmp(p, "..") == 0) {
      break;
    } else {
      const char* next = findChar(p + 1, '/');
      const size_t n = next ? size_t(next - p) : strlen(p);
      put(out, p, n);
      p += n;
    }
  }
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Length of an RFC 3986 scheme with its ':' at the start of s, or 0.
size_t schemeLength(const char* s) {
  size_t i = 0;
  while (s[i] && isSchemeChar(s[i], i == 0)) ++i;
  return (i > 0 && s[i] == ':') ? i + 1 : 0;
}

}  // namespace

int resolveLocation(const UriParts& base, const char* location, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  out[0] = '\0';
  if (findText(location, "://")) {
    if (copyText(out, outSize, location)) return 1;
    out[0] = '\0';
    return 0;
  }
  if (const size_t n = schemeLength(location)) {
    // "http:g" with the base's own scheme is a relative reference; another scheme without
    // an authority cannot be fetched.
    if (n - 1 != strlen(base.scheme) || compareNoCaseN(location, base.scheme, n - 1) != 0) return 0;
    location += n;
  }

  // The base path with its leading '/', without an alternative name or a fragment.
  char basePath[kWorkSize];
  Builder bp{basePath, sizeof basePath, 0, true};
  basePath[0] = '\0';
  const char* pathEnd = findFirstOf(base.path, "<#");
  put(bp, "/");
  put(bp, base.path, size_t(pathEnd - base.path));
  if (!bp.ok) return 0;
  const char* baseQuery = findChar(basePath, '?');
  const size_t basePathLength = baseQuery ? size_t(baseQuery - basePath) : bp.length;

  Reference r;
  splitReference(location, r);

  Builder b{out, outSize, 0, true};
  put(b, base.scheme);
  put(b, "://");
  char path[kWorkSize];
  path[0] = '\0';
  Builder pb{path, sizeof path, 0, true};
  const char* query = r.query;
  size_t queryLength = r.queryLength;
  if (r.authority) {
    put(b, r.authority, r.authorityLength);
    put(pb, r.path, r.pathLength);
  } else {
    put(b, base.host);
    if (!base.portDefaulted && base.port != 0) {
      char port[8];
      formatText(port, sizeof port, ":%u", unsigned(base.port));
      put(b, port);
    }
    if (r.pathLength == 0) {
      put(pb, basePath, basePathLength);
      if (!r.query && baseQuery) {
        query = baseQuery + 1;
        queryLength = strlen(query);
      }
    } else if (r.path[0] == '/') {
      put(pb, r.path, r.pathLength);
    } else {
      // Merge: the base path up to its last '/', then the reference.
      char baseDir[kWorkSize];
      copyTextN(baseDir, sizeof baseDir, basePath, basePathLength);
      const char* slash = findLastChar(baseDir, '/');
      put(pb, baseDir, slash ? size_t(slash - baseDir) + 1 : 0);
      put(pb, r.path, r.pathLength);
    }
  }
  if (!pb.ok) {
    out[0] = '\0';
    return 0;
  }
  char clean[kWorkSize];
  clean[0] = '\0';
  Builder cb{clean, sizeof clean, 0, true};
  if (r.authority || r.pathLength != 0) {
    removeDotSegments(path, cb);
  } else {
    put(cb, path);
  }
  // The host is followed by '/' even when the path is empty, as every split URI expects.
  if (cb.length == 0 || clean[0] != '/') put(b, "/");
  put(b, clean);
  if (query) {
    put(b, "?");
    put(b, query, queryLength);
  }
  if (r.fragment) {
    put(b, "#");
    put(b, r.fragment, r.fragmentLength);
  }
  if (!b.ok || !cb.ok) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}
