// Composes the request head of an attempt into the request buffer and sends it with the
// POST form data or body file.
#include "fetch/request.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include "diag/log.h"
#include "diag/secret_mask.h"
#include "fetch/cookies.h"
#include "net/timed_io.h"
#include "platform/files.h"
#include "text/credentials.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends to the request buffer; remembers when something did not fit.
struct HeadWriter {
  char* buffer;
  size_t size;  // bytes of text the buffer takes (its terminator not counted)
  size_t length;
  bool overflow;

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (overflow) return;
    va_list args;
    va_start(args, format);
    bool fitted = formatTextV(buffer + length, size + 1 - length, format, args);
    va_end(args);
    if (!fitted) {
      overflow = true;
      buffer[length] = '\0';
      return;
    }
    length += std::strlen(buffer + length);
  }
  void addBytes(const char* bytes, size_t count) {
    if (overflow) return;
    if (count > size - length) {
      overflow = true;
      return;
    }
    std::memcpy(buffer + length, bytes, count);
    length += count;
    buffer[length] = '\0';
  }
};

bool hasControlBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool isFormSpecial(unsigned char b) {
  return b < 0x20 || b >= 0x7F || std::strchr("$&+,/:;=?@ \"<>#%{}|\\^~[]`", b) != nullptr;
}

// Appends the bytes [from, to) of form data, encoded, to out at pos.
bool appendFormBytes(const char* from, const char* to, char* out, size_t outSize, size_t& pos) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* p = from; p < to; ++p) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (isFormSpecial(b)) {
      if (pos + 3 >= outSize) return false;
      out[pos++] = '%';
      out[pos++] = kHex[b >> 4];
      out[pos++] = kHex[b & 15];
    } else {
      if (pos + 1 >= outSize) return false;
      out[pos++] = char(b);
    }
  }
  return true;
}

bool appendByte(char c, char* out, size_t outSize, size_t& pos) {
  if (pos + 1 >= outSize) return false;
  out[pos++] = c;
  return true;
}

// "%3s, %02hd %3s %04hd %02hd:%02hd:%02hd GMT" of a UTC time.
void addHttpDate(HeadWriter& w, const char* name, const SystemTime& t) {
  const char* day = t.dayOfWeek < 7 ? kDayNames[t.dayOfWeek] : "Sun";
  const char* month = t.month >= 1 && t.month <= 12 ? kMonthNames[t.month - 1] : "Jan";
  w.add("%s: %3s, %02hd %3s %04hd %02hd:%02hd:%02hd GMT\r\n", name, day, short(t.day), month, short(t.year),
        short(t.hour), short(t.minute), short(t.second));
}

// Whether a header-file line (at line, length bytes with its line end) sets a header that
// must not follow a redirect to another server.
bool isCredentialLine(const char* line, size_t length) {
  static const char* const kNames[] = {"Authorization:", "Proxy-Authorization:", "Cookie:"};
  for (const char* name : kNames) {
    size_t n = std::strlen(name);
    if (length >= n && compareNoCaseN(line, name, n) == 0) return true;
  }
  return false;
}

// Appends the header file. 0 when the attempt must end (the file holds a NUL byte).
int addHeaderFile(HeadWriter& w, const FetchJob& job) {
  const char* path = fetchOptions.headerFile;
  FILE* file = openFile(path, "rb");
  if (!file) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "fopen() %s failed !", path);
    return 1;
  }
  // The file goes directly behind the head written so far; it is checked there.
  size_t room = w.size - w.length;
  char* start = w.buffer + w.length;
  size_t count = std::fread(start, 1, room, file);
  bool whole = !std::ferror(file) && (count < room || std::fgetc(file) == EOF);
  std::fclose(file);
  if (!whole) {
    if (count == room) {
      w.overflow = true;
      return 1;
    }
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "fread() %s failed !", path);
    w.buffer[w.length] = '\0';
    return 1;
  }
  if (std::memchr(start, '\0', count)) {
    w.buffer[w.length] = '\0';
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Refused control character in %s !", "header file");
    return 0;
  }
  size_t kept = count;
  if (job.attempt.crossHost) {
    // Drop the lines that carry credentials, in place.
    size_t out = 0;
    size_t pos = 0;
    while (pos < count) {
      const char* lf = static_cast<const char*>(std::memchr(start + pos, '\n', count - pos));
      size_t length = lf ? size_t(lf - (start + pos)) + 1 : count - pos;
      if (!isCredentialLine(start + pos, length)) {
        std::memmove(start + out, start + pos, length);
        out += length;
      }
      pos += length;
    }
    kept = out;
  }
  w.length += kept;
  w.buffer[w.length] = '\0';
  // Nothing kept (an empty file, or every line dropped) adds nothing: a lone CR LF here
  // would end the head early.
  if (kept > 0 && (kept < 2 || start[kept - 2] != '\r' || start[kept - 1] != '\n')) w.add("\r\n");
  return 1;
}

int refuseText(const char* what) {
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Refused control character in %s !", what);
  return 0;
}

// The texts of the attempt that go into the head must not bring a line break with them.
int checkTexts(FetchJob& job) {
  struct Field {
    const char* name;
    const char* text;
  };
  const Field fields[] = {
      {job.tally.redirects > 0 ? "Location" : "URI", job.attempt.target.host},
      {job.tally.redirects > 0 ? "Location" : "URI", job.attempt.target.path},
      {job.tally.redirects > 0 ? "Location" : "URI", job.attempt.target.scheme},
      {"Referer", job.ask.refererText},
      {"Cookie", fetchOptions.cookie},
      {"User-Agent", fetchOptions.userAgent},
      {"Accept", fetchOptions.accept},
      {"Accept-Language", fetchOptions.acceptLanguage},
      {"Accept-Encoding", fetchOptions.acceptEncoding},
      {"Accept-Charset", fetchOptions.acceptCharset},
      {"Content-Type", fetchOptions.contentType},
  };
  for (const Field& field : fields)
    if (field.text && hasControlBreak(field.text)) return refuseText(field.name);
  return 1;
}

// 2. The request line. An absolute form names the port the URI gave, since the server (or
// the proxy) takes the authority from it. 3. Host, with the port when it is not the scheme's
// default: servers build their own redirects (a folder without its '/') from it.
void addRequestLine(HeadWriter& w, const UriParts& t, const char* method, const char* encodedPath,
                    const Connection& conn, int hasProxy) {
  bool webScheme = compareNoCase(t.scheme, "http") == 0 || compareNoCase(t.scheme, "https") == 0;
  char givenPort[8] = "";
  if (!t.portDefaulted) formatText(givenPort, sizeof givenPort, ":%hu", t.port);
  if (fetchOptions.useHttp10)
    w.add("%s %s://%s%s/%s HTTP/1.0\r\n", method, t.scheme, t.host, givenPort, encodedPath);
  else if ((!hasProxy || conn.tls) && !fetchOptions.absoluteUri && webScheme)
    w.add("%s /%s HTTP/1.1\r\n", method, encodedPath);
  else
    w.add("%s %s://%s%s/%s HTTP/1.1\r\n", method, t.scheme, t.host, givenPort, encodedPath);
  if (fetchOptions.useHttp10) return;
  if (t.port != defaultPort(t.scheme))
    w.add("Host: %s:%hu\r\n", t.host, t.port);
  else
    w.add("Host: %s\r\n", t.host);
}

// 4. Validators.
void addValidators(HeadWriter& w, const PartialState& p) {
  if (fetchOptions.usePost || p.noLocalState) return;
  if (!p.resuming) {
    addHttpDate(w, "If-Modified-Since", p.localTime);
  } else if (p.rangeLast >= 0) {
    // One range of a partial fetched in several: the server checks the entity by If-Range
    // alone, so that another entity answers 200 instead of a piece of itself.
    w.add("Range: bytes=%" PRId64 "-%" PRId64 "\r\n", p.partialSize, p.rangeLast);
    if (p.storedTag[0] && !p.storedTagWeak)
      w.add("If-Range: %s\r\n", p.storedTag);
    else if (p.localTime.year > 0)
      addHttpDate(w, "If-Range", p.localTime);
  } else if (p.partialSize > 0 || p.ranges) {
    w.add("Range: bytes=%" PRId64 "-\r\n", p.partialSize);
    // A weak tag cannot validate a range: the request keeps If-Unmodified-Since alone.
    if (p.storedTag[0] && !p.tagIgnored && !p.storedTagWeak) w.add("If-Range: %s\r\n", p.storedTag);
    // The date is the server's own Last-Modified from the partial file's record, never a
    // local file time; without one the tag alone validates the range.
    if (p.localTime.year > 0) addHttpDate(w, "If-Unmodified-Since", p.localTime);
  }
}

// The Basic credentials of a URI: the target's own, else the entry's while the target is the
// entry's origin (scheme, host and port), never another origin's; the proxy's own for a
// request the proxy reads (not one inside a tunnel).
void addCredentials(HeadWriter& w, const FetchJob& job, const Connection& conn, int hasProxy) {
  char basic[kLongTextSize];
  const AttemptFinds& a = job.attempt;
  const char* userinfo = a.target.userinfo ? a.target.userinfo : !a.crossHost ? job.ask.entryParts.userinfo : nullptr;
  if (userinfo && basicCredentials(userinfo, std::strlen(userinfo), basic, sizeof basic))
    w.add("Authorization: Basic %s\r\n", basic);
  const char* proxyInfo = nullptr;
  size_t proxyLength = 0;
  if (hasProxy && !conn.tls && findUserinfo(fetchOptions.proxy, proxyInfo, proxyLength) &&
      basicCredentials(proxyInfo, proxyLength, basic, sizeof basic))
    w.add("Proxy-Authorization: Basic %s\r\n", basic);
}

// 5. Connection. 6. Referer and Origin. 7. Cookies: the option's for every host, the
// servers' only where they belong. 8. to 11. The agent and the Accept family, and the
// Content-Type.
void addRequestHeaders(HeadWriter& w, const FetchJob& job, const Connection& conn, int hasProxy) {
  if (fetchOptions.keepAlive) {
    if (hasProxy)
      w.add("Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n");
    else
      w.add("Connection: Keep-Alive\r\n");
  } else if (!fetchOptions.useHttp10 && !job.tally.keepConnection) {
    w.add("Connection: close\r\n");
  }
  // A Referer never carries credentials: the userinfo of a written one is left out.
  char refererCopy[kUriSize];
  const char* referer = job.ask.refererText;
  const char* info = nullptr;
  size_t infoLength = 0;
  if (findUserinfo(referer, info, infoLength)) {
    formatText(refererCopy, sizeof refererCopy, "%.*s%s", int(info - referer), referer, info + infoLength + 1);
    referer = refererCopy;
  }
  if (referer[0]) {
    w.add("Referer: %s\r\n", referer);
    const char* marker = findText(referer, "://");
    const char* slash = marker ? findChar(marker + 3, '/') : nullptr;
    if (slash) w.add("Origin: %.*s\r\n", int(slash - referer), referer);
  }
  addCredentials(w, job, conn, hasProxy);
  char cookies[kLongTextSize];
  composeCookieHeader(cookieJar, fetchOptions.cookie, job.attempt.target.host, conn.tls, cookies, sizeof cookies);
  if (cookies[0]) w.add("Cookie: %s\r\n", cookies);
  w.add("User-Agent: %s\r\nAccept: %s\r\nAccept-Language: %s\r\n", userAgentText(fetchOptions),
        fetchOptions.accept[0] ? fetchOptions.accept : "*/*",
        fetchOptions.acceptLanguage[0] ? fetchOptions.acceptLanguage : "*");
  if (fetchOptions.acceptEncoding[0]) w.add("Accept-Encoding: %s\r\n", fetchOptions.acceptEncoding);
  if (fetchOptions.acceptCharset[0]) w.add("Accept-Charset: %s\r\n", fetchOptions.acceptCharset);
  if (fetchOptions.contentType[0] && (!fetchOptions.usePost || job.tally.redirects == 0))
    w.add("Content-Type: %s\r\n", fetchOptions.contentType);
}

// 13. The end of the head and the body: the encoded form data, or the length of the body
// file (opened here, sent after the head).
void addBody(HeadWriter& w, FetchJob& job, int post) {
  AttemptFinds& a = job.attempt;
  if (post && a.formData) {
    int length = encodeFormData(a.formData + 2, job.bodyBuffer, sizeof job.bodyBuffer);
    if (length < 0) {
      w.overflow = true;
    } else {
      w.add("Content-Length: %4d\r\n\r\n", length);
      w.addBytes(job.bodyBuffer, size_t(length));
    }
  } else if (post && fetchOptions.bodyFile[0] && (a.bodyFile = openFile(fetchOptions.bodyFile, "rb"))) {
    uint64_t size = 0;
    fileSize(fetchOptions.bodyFile, size);
    a.bodyFileLength = int64_t(size);
    w.add("Content-Length: %" PRId64 "\r\n\r\n", a.bodyFileLength);
  } else {
    w.add("\r\n");
  }
}

int compose(FetchJob& job, const Connection& conn, int hasProxy) {
  HeadWriter w{job.requestBuffer, kRequestBufferSize, 0, false};
  job.requestBuffer[0] = '\0';
  if (!checkTexts(job)) return -1;
  const int post = isPostAttempt(job);
  const UriParts& t = job.attempt.target;
  char encodedPath[3 * kUriSize + 1];
  if (!encodeRequestTarget(t.path, encodedPath, sizeof encodedPath)) w.overflow = true;
  addRequestLine(w, t, post ? "POST" : "GET", encodedPath, conn, hasProxy);
  addValidators(w, job.partial);
  addRequestHeaders(w, job, conn, hasProxy);
  // 12. The header file.
  if (fetchOptions.headerFile[0] && !w.overflow && !addHeaderFile(w, job)) return -1;
  addBody(w, job, post);
  if (w.overflow) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Too big HTTP request header size of %s/%s !", t.host, t.path);
    if (job.attempt.bodyFile) {
      std::fclose(job.attempt.bodyFile);
      job.attempt.bodyFile = nullptr;
    }
    return -1;
  }
  return int(w.length);
}

}  // namespace

int encodeRequestTarget(const char* path, char* out, size_t outSize) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t pos = 0;
  int fitted = 1;
  for (const char* p = path; *p; ++p) {
    unsigned char b = static_cast<unsigned char>(*p);
    size_t need = (b <= 0x20 || b >= 0x7F) ? 3 : 1;
    if (pos + need >= outSize) {
      fitted = 0;
      break;
    }
    if (need == 3) {
      out[pos++] = '%';
      out[pos++] = kHex[b >> 4];
      out[pos++] = kHex[b & 15];
    } else {
      out[pos++] = char(b);
    }
  }
  if (outSize) out[pos < outSize ? pos : outSize - 1] = '\0';
  return fitted;
}

int encodeFormData(const char* data, char* out, size_t outSize) {
  size_t pos = 0;
  const char* p = data;
  while (*p) {
    const char* equals = std::strchr(p, '=');
    if (!equals) break;
    if (!appendFormBytes(p, equals, out, outSize, pos) || !appendByte('=', out, outSize, pos)) return -1;
    const char* value = equals + 1;
    const char* amp = std::strchr(value, '&');
    const char* end = amp ? amp : value + std::strlen(value);
    if (!appendFormBytes(value, end, out, outSize, pos)) return -1;
    if (!amp) break;
    if (!appendByte('&', out, outSize, pos)) return -1;
    p = amp + 1;
  }
  if (outSize == 0) return -1;
  out[pos] = '\0';
  return int(pos);
}

int composeRequest(FetchJob& job, const Connection& conn, int hasProxy) {
  job.attempt.formData = nullptr;
  job.attempt.bodyFile = nullptr;
  job.attempt.bodyFileLength = 0;
  // The form data of a POST path "cgi??a=1" is cut off for the request line and the head.
  char* formData = fetchOptions.usePost ? const_cast<char*>(findText(job.attempt.target.path, "??")) : nullptr;
  if (formData) {
    *formData = '\0';
    job.attempt.formData = formData;
  }
  int length = compose(job, conn, hasProxy);
  if (formData) *formData = '?';
  return length;
}

StepOutcome sendRequest(FetchJob& job, Connection& conn) {
  int length = composeRequest(job, conn, fetchOptions.proxy[0] != '\0');
  if (length < 0) return stepEnd(OtherError);
  int32_t result = None;
  if (sendAll(conn, job.attempt.target.host, job.requestBuffer, job.attempt.bodyFile,
              uint64_t(job.attempt.bodyFileLength), result, maskSecrets))
    return stepGoOn();
  return stepEnd(result);
}
