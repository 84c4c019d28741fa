// Fuzz target for the response-head reader: the end of the head found in received bytes (whole
// and one byte at a time must agree, interim 1xx heads dropped), then every value the fetch
// reads from it, cookies and the masked log copy included.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diag/secret_mask.h"
#include "fetch/cookies.h"
#include "fetch/response_head.h"

namespace {

constexpr size_t kBufferSize = 32768;  // the request buffer the head is received into
char buffer[kBufferSize + 1];
char head[kBufferSize + 1];
CookieJar jar;

struct HeadFound {
  size_t start;   // after the dropped interim heads
  size_t length;  // 0: no complete final head
};

HeadFound findWhole(size_t size) {
  const size_t start = interimHeadsLength(buffer, size);
  return {start, findHeadEnd(buffer + start, size - start)};
}

// As the worker receives: after every byte, drop complete interim heads, then look for the end.
HeadFound findByteByByte(size_t size) {
  size_t start = 0;
  for (size_t known = 1; known <= size; ++known) {
    start += interimHeadsLength(buffer + start, known - start);
    const size_t length = findHeadEnd(buffer + start, known - start);
    if (length) return {start, length};
  }
  return {start, 0};
}

void readValues(const char* text, int tls) {
  int32_t status;
  uint32_t http10;
  parseStatusLine(text, status, http10);
  SystemTime t;
  parseHttpDate(findHeader(text, "Last-Modified:"), t);
  const int64_t length = parseContentLength(findHeader(text, "Content-Length:"));
  assert(length >= -1);
  ContentRange range;
  if (parseContentRange(findHeader(text, "Content-Range:"), range)) assert(range.first >= 0 && range.first <= range.last);
  const char* start;
  size_t tagLength;
  uint32_t weak;
  if (findEtag(findHeader(text, "ETag:"), start, tagLength, weak)) {
    assert(tagLength >= 2 && start[tagLength - 1] == '"');
    assert(isWellFormedEtag(start, tagLength, weak));
  }
  isChunkedCoding(findHeader(text, "Transfer-Encoding:"));
  hasConnectionClose(findHeader(text, "Connection:"));
  if (const char* location = findHeader(text, "Location:")) headerValueEnd(location);

  resetCookieJar(jar);
  for (const char* v = findHeader(text, "Set-Cookie:"); v; v = findHeader(text, "Set-Cookie:", headerValueEnd(v))) {
    acceptSetCookie(jar, "fuzz.example.com", v, tls);
    // The "Accept cookie %s." copy: masked in place, never longer.
    char shown[kBufferSize + 1];
    const size_t n = size_t(headerValueEnd(v) - v);
    memcpy(shown, v, n);
    shown[n] = '\0';
    maskSetCookieValue(shown);
    assert(strlen(shown) == n);
  }
  char cookie[4096];
  composeCookieHeader(jar, "opt=1", "fuzz.example.com", tls, cookie, sizeof cookie);
  assert(strlen(cookie) < sizeof cookie);
  for (const char* p = cookie; *p; ++p) assert(*p != '\r' && *p != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kBufferSize) size = kBufferSize;
  memcpy(buffer, data, size);
  buffer[size] = '\0';
  const HeadFound whole = findWhole(size);
  const HeadFound bytewise = findByteByByte(size);
  if (whole.length) {
    assert(bytewise.length == whole.length && bytewise.start == whole.start);
    // The head as the worker keeps it: cut after the first CR LF of its CR LF CR LF.
    memcpy(head, buffer + whole.start, whole.length - 2);
    head[whole.length - 2] = '\0';
  } else {
    assert(bytewise.length == 0);
    memcpy(head, buffer, size + 1);
  }
  readValues(head, size > 0 && (data[0] & 1));
  // The masked log copy keeps every byte in place and no credential value in clear.
  const size_t before = strlen(head);
  maskSecrets(head);
  assert(strlen(head) == before);
  return 0;
}
