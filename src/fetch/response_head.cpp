// Reading the response head in place: its end, interim heads, header lookup by name at line
// starts, the status line, Last-Modified dates, lengths and ranges (never wrapped), entity tags
// and the Transfer-Encoding and Connection tokens.
#include "fetch/response_head.h"

#include <cstring>

#include "net/status_line.h"
#include "text/text.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// The terminator counts as a line end, so every scan that stops here also stops at the end of the
// text and needs no length.
bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at p into value; false when there is none or the number passes max.
bool readDecimal(const char*& p, uint64_t max, uint64_t& value) {
  // Without a digit, p and value stay as they were. On success p stands on the first byte after
  // the number, where callers go on reading.
  if (!isDigit(*p)) return false;
  value = 0;
  for (; isDigit(*p); ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    // Tests before multiplying, so value never wraps. With max 65535 and value 6553, a next digit
    // 5 passes, since (65535 - 5) / 10 is 6553, but a 6 gives 6552 and is refused.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

void skipBlanks(const char*& p) {
  while (isBlank(*p)) ++p;
}

// Status of the head at data (size bytes known) as readStatusLine reads it; -1 when its
// status line is not a good one.
int32_t statusOf(const char* data, size_t size) {
  int32_t status = 0;
  // The -1 lies outside 100 to 199, so interimHeadsLength stops at a head with a bad status line
  // and leaves it in the buffer for parseStatusLine to report.
  return readStatusLine(data, size, status) == STATUS_LINE_OK ? status : -1;
}

// Whether the comma-separated list in value (up to its line end) holds token (any case).
bool listHasToken(const char* value, const char* token) {
  const size_t n = strlen(token);
  const char* p = value;
  for (;;) {
    skipBlanks(p);
    const char* start = p;
    while (!isLineEnd(*p) && *p != ',') ++p;
    const char* end = p;
    while (end > start && isBlank(end[-1])) --end;
    // Comparing the lengths first makes the match whole: in "keep-alive, closed" the element
    // "closed" has six bytes and is not "close".
    if (size_t(end - start) == n && compareNoCaseN(start, token, n) == 0) return true;
    if (*p != ',') return false;
    ++p;
  }
}

}  // namespace

size_t findHeadEnd(const char* data, size_t size) {
  if (size < 4) return 0;
  const char* p = data;
  const char* end = data + size;
  while (p + 4 <= end) {
    const char* cr = static_cast<const char*>(memchr(p, '\r', size_t(end - p)));
    // A CR with fewer than three bytes after it may be the start of an end that is still arriving,
    // so the answer is "not complete yet".
    if (!cr || cr + 4 > end) return 0;
    if (cr[1] == '\n' && cr[2] == '\r' && cr[3] == '\n') return size_t(cr + 4 - data);
    // Steps over one byte only, so an end that begins at the very next CR is still found, as in CR
    // CR LF CR LF.
    p = cr + 1;
  }
  return 0;
}

size_t interimHeadsLength(const char* data, size_t size) {
  size_t offset = 0;
  for (;;) {
    const size_t headLength = findHeadEnd(data + offset, size - offset);
    if (headLength == 0) return offset;
    const int32_t status = statusOf(data + offset, headLength);
    // A final head or an unreadable one ends the count. For a 25-byte "HTTP/1.1 100 Continue" head
    // followed by a 200 head the result is 25, and receiveHead moves the rest to the front.
    if (status < 100 || status > 199) return offset;
    offset += headLength;
  }
}

const char* findHeader(const char* head, const char* name, const char* from) {
  const size_t nameLength = strlen(name);
  // Each search begins on a CR LF, so a caller that passes the end of the last value as from gets
  // the next line tested at once. That is how repeated Set-Cookie and Content-Length lines are
  // walked. The text must be terminated.
  for (const char* p = strstr(from ? from : head, "\r\n"); p; p = strstr(p + 2, "\r\n")) {
    if (compareNoCaseN(p + 2, name, nameLength) != 0) continue;
    const char* value = p + 2 + nameLength;
    for (;;) {
      if (isBlank(*value)) {
        ++value;
      } else if (value[0] == '\r' && value[1] == '\n' && isBlank(value[2])) {
        // Passes the CR, the LF and the first blank of the fold. An empty value stops on its own
        // CR, so the caller gets a pointer to an empty value, not null.
        value += 3;
      } else {
        break;
      }
    }
    return value;
  }
  return nullptr;
}

const char* headerValueEnd(const char* value) {
  while (!isLineEnd(*value)) ++value;
  return value;
}

int parseStatusLine(const char* head, int32_t& status, uint32_t& isHttp10) {
  isHttp10 = 0;
  const int kind = readStatusLine(head, strlen(head), status);
  // Reading at head + 4 relies on the OK result, which means that "HTTP" stands before it.
  if (kind == STATUS_LINE_OK) isHttp10 = compareNoCaseN(head + 4, "/1.0 ", 5) == 0 ? 1 : 0;
  return kind;
}

int monthFromLetters(const char* letters, size_t length) {
  auto letter = [&](size_t i) -> char {
    // A letter beyond the name reads as NUL, so short names never touch the bytes that follow: "J"
    // alone gives 6.
    if (i >= length) return '\0';
    const char c = letters[i];
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  };
  switch (letter(0)) {
    case 'A': return letter(1) == 'P' ? 4 : 8;
    case 'D': return 12;
    case 'F': return 2;
    case 'J':
      if (letter(1) == 'A') return 1;
      return letter(2) == 'L' ? 7 : 6;
    case 'M': return letter(2) == 'R' ? 3 : 5;
    case 'N': return 11;
    case 'O': return 10;
    case 'S': return 9;
    default: return 0;
  }
}

int parseHttpDate(const char* value, SystemTime& out) {
  // Cleared first and filled only after the last check, so every early return leaves year 0.
  memset(&out, 0, sizeof out);
  if (!value) return 0;
  const char* p = value;
  while (!isLineEnd(*p) && *p != ',') ++p;
  if (*p != ',') return 0;
  ++p;
  uint64_t day, year, hour, minute, second;
  int month = 0;
  skipBlanks(p);
  if (!readDecimal(p, 0xFFFF, day)) return 0;
  // The byte after the day tells the two forms apart: '-' as in "06-Nov-94", otherwise blanks as
  // in "06 Nov 1994".
  if (*p == '-') {
    const char* letters = ++p;
    while (!isLineEnd(*p) && *p != '-') ++p;
    if (*p != '-') return 0;
    month = monthFromLetters(letters, size_t(p - letters));
    ++p;
  } else {
    skipBlanks(p);
    const char* letters = p;
    while (!isLineEnd(*p) && !isBlank(*p)) ++p;
    month = monthFromLetters(letters, size_t(p - letters));
    skipBlanks(p);
  }
  if (month == 0 || !readDecimal(p, 0xFFFF, year)) return 0;
  skipBlanks(p);
  if (!readDecimal(p, 0xFFFF, hour) || *p++ != ':') return 0;
  skipBlanks(p);
  if (!readDecimal(p, 0xFFFF, minute) || *p++ != ':') return 0;
  skipBlanks(p);
  if (!readDecimal(p, 0xFFFF, second)) return 0;
  if (year < 1900) year += 1900;
  // The narrowing loses nothing, because readDecimal capped each number at 0xFFFF.
  out.year = uint16_t(year);
  out.month = uint16_t(month);
  out.day = uint16_t(day);
  out.hour = uint16_t(hour);
  out.minute = uint16_t(minute);
  out.second = uint16_t(second);
  return 1;
}

int64_t parseContentLength(const char* value) {
  if (!value) return -1;
  const char* p = value;
  skipBlanks(p);
  uint64_t length;
  if (!readDecimal(p, uint64_t(INT64_MAX), length)) return -1;
  skipBlanks(p);
  return isLineEnd(*p) ? int64_t(length) : -1;
}

int readContentLength(const char* head, int64_t& length) {
  length = -1;
  const char* from = head;
  while (const char* value = findHeader(head, "Content-Length:", from)) {
    const char* p = value;
    for (;;) {
      skipBlanks(p);
      uint64_t one;
      if (!readDecimal(p, uint64_t(INT64_MAX), one)) return 0;
      // A negative length means that no value was read yet; later ones, on the same line or
      // another, must equal the first.
      if (length >= 0 && int64_t(one) != length) return 0;
      length = int64_t(one);
      skipBlanks(p);
      if (isLineEnd(*p)) break;
      // Only a comma may follow a number, so "1e3" fails at the 'e'. After a comma another number
      // is required, so "10," fails too. On failure length may still hold an earlier value;
      // readStatus resets it to -1.
      if (*p++ != ',') return 0;
    }
    from = p;
  }
  return 1;
}

int parseContentRange(const char* value, ContentRange& out) {
  out.first = out.last = out.total = -1;
  if (!value) return 0;
  const char* slash = value;
  while (!isLineEnd(*slash) && *slash != '/') ++slash;
  if (*slash == '/') {
    const char* p = slash + 1;
    skipBlanks(p);
    uint64_t total;
    if (readDecimal(p, uint64_t(INT64_MAX), total)) {
      skipBlanks(p);
      if (isLineEnd(*p)) out.total = int64_t(total);
    }
  }
  const char* p = value;
  if (compareNoCaseN(p, "bytes", 5) == 0) p += 5;
  skipBlanks(p);
  uint64_t first, last;
  if (!readDecimal(p, uint64_t(INT64_MAX), first) || *p++ != '-' || !readDecimal(p, uint64_t(INT64_MAX), last))
    return 0;
  skipBlanks(p);
  // Positions count from 0, so last must be below the total: "bytes 0-199/200" passes, "bytes
  // 0-200/200" does not. first and last are stored only after this, so they are both set or both
  // -1.
  if (*p != '/' || first > last || (out.total >= 0 && last >= uint64_t(out.total))) return 0;
  out.first = int64_t(first);
  out.last = int64_t(last);
  return 1;
}

int isWholeRangeAnswer(const char* value, int64_t size) {
  if (!value || size < 0 || compareNoCaseN(value, "bytes", 5) != 0) return 0;
  const char* p = value + 5;
  if (*p != ' ' && *p != '\t') return 0;
  skipBlanks(p);
  // An explicit range such as "0-4999" ends here; only the '*' form speaks of the entity alone.
  if (*p++ != '*') return 0;
  skipBlanks(p);
  if (*p++ != '/') return 0;
  skipBlanks(p);
  uint64_t total;
  if (!readDecimal(p, uint64_t(INT64_MAX), total)) return 0;
  skipBlanks(p);
  return isLineEnd(*p) && int64_t(total) == size ? 1 : 0;
}

int isWellFormedEtag(const char* tag, size_t length, uint32_t& weak) {
  weak = 0;
  size_t open = 0;
  if (length >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') {
    weak = 1;
    open = 2;
  }
  // The two bytes beyond the prefix make the opening and closing marks different bytes: a lone '"'
  // or 'W/"' is refused.
  if (length < open + 2 || tag[open] != '"' || tag[length - 1] != '"') {
    weak = 0;
    return 0;
  }
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(tag[i]);
    if (c < 0x20 || c == 0x7F) {
      weak = 0;
      return 0;
    }
  }
  return 1;
}

int findEtag(const char* value, const char*& start, size_t& length, uint32_t& weak) {
  start = nullptr;
  length = 0;
  weak = 0;
  if (!value) return 0;
  size_t open = 0;
  // Each byte is looked at only when the one before it matched, so a short value is not read past
  // its terminator.
  if ((value[0] == 'W' || value[0] == 'w') && value[1] == '/') open = 2;
  if (value[open] != '"') return 0;
  const char* close = value + open + 1;
  while (*close != '"') {
    const unsigned char c = static_cast<unsigned char>(*close);
    if (c < 0x20 || c == 0x7F) return 0;  // the line ended first, or a control byte
    ++close;
  }
  start = value;
  // Counts the prefix and both marks: W/"abc" gives 7 with weak 1. takeHeadFields compares this
  // length with kEtagSize before copying.
  length = size_t(close + 1 - value);
  weak = open ? 1 : 0;
  return 1;
}

int isChunkedCoding(const char* value) {
  if (!value) return 0;
  if (startsWithNoCase(value, "chunked")) return 1;
  const char* end = headerValueEnd(value);
  const char* last = end;
  while (last > value && last[-1] != ',') --last;
  // Without a comma the value is a single coding, and the test above has already ruled it out. For
  // "gzip, chunked" last stands after the comma, and trimming leaves the seven bytes compared
  // below.
  if (last == value) return 0;
  while (last < end && isBlank(*last)) ++last;
  while (end > last && isBlank(end[-1])) --end;
  return (end - last == 7 && compareNoCaseN(last, "chunked", 7) == 0) ? 1 : 0;
}

int hasConnectionClose(const char* value) {
  if (!value) return 0;
  // The list search finds the token behind others, as in "keep-alive, close".
  return (startsWithNoCase(value, "close") || listHasToken(value, "close")) ? 1 : 0;
}
