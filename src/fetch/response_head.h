// Reading an HTTP response head: where it ends, interim 1xx heads, header lookup, the status
// line and the values the fetch acts on (dates, lengths, ranges, entity tags, codings).
// All functions read the text in place and never write into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/clock.h"

// Length of the head at the start of data, up to and including its CR LF CR LF; 0 when the
// bytes do not hold a complete head yet.
size_t findHeadEnd(const char* data, size_t size);

// Length of the complete interim heads (status 100 to 199) at the start of data, which the
// caller drops before reading the final head; 0 when data does not begin with a complete
// interim head. Stops at the first head that is not interim or not complete yet.
size_t interimHeadsLength(const char* data, size_t size);

// The value of header name (given with its colon, "Content-Length:") in head, or null. The
// name matches without regard to case and only where a line starts (right after CR LF, so the
// status line never matches), at or after from (null: the start of head). Blanks before the
// value and line folds (CR LF followed by a space or tab) are skipped. The value ends at the
// CR of its line (headerValueEnd).
const char* findHeader(const char* head, const char* name, const char* from = nullptr);
// The end of a value found by findHeader: its CR, or the terminator.
const char* headerValueEnd(const char* value);

// The status line, read by readStatusLine (net/status_line.h): STATUS_LINE_NOT_HTTP when head
// does not begin with "HTTP" (any case), STATUS_LINE_BAD_CODE when it has no three-digit code
// (status 0 for both), else STATUS_LINE_OK with status and isHttp10 = the five bytes after
// "HTTP" are "/1.0 " (any case).
int parseStatusLine(const char* head, int32_t& status, uint32_t& isHttp10);

// The month of an HTTP date from its letters (upper-cased: A-P 4, A 8, D 12, F 2, J-A 1,
// J-?-L 7, J 6, M-?-R 3, M 5, N 11, O 10, S 9); 0 for any other first letter.
int monthFromLetters(const char* letters, size_t length);
// A Last-Modified value, read after its first ',' in the RFC 1123 form ("Sun, 06 Nov 1994
// 08:49:37 GMT") or the RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT"). Years below 1900
// have 1900 added. Returns 1 with out filled (dayOfWeek and milliseconds 0); 0 with out all
// zero (year 0: no usable date) when the value is incomplete, has no ',' or an unknown month.
// Field ranges are not checked here: the FILETIME conversion refuses impossible dates.
int parseHttpDate(const char* value, SystemTime& out);

// A Content-Length value: decimal digits (blanks around them allowed) up to the end of the
// line. -1 when the value is missing, empty, signed, not a number or above 2^63 - 1.
int64_t parseContentLength(const char* value);
// Every Content-Length of head: each a plain decimal in 63 bits, or a comma-separated list of
// them, blanks around allowed. Returns 1 with length = the value (-1 when there is none);
// 0 when a value is no such number or two values differ (a broken head).
//   "Content-Length: 10" twice -> 1, 10      "Content-Length: 10, 10" -> 1, 10
//   "Content-Length: 10" and "...: 11" -> 0  "Content-Length: 1e3", "...: -1", "...:" -> 0
int readContentLength(const char* head, int64_t& length);

// A Content-Range value "bytes first-last/total" (total may be "*").
struct ContentRange {
  int64_t first;  // -1 when not given
  int64_t last;   // -1 when not given
  int64_t total;  // the complete length after the first '/'; -1 for "*" or when not a number
};
// Fills out (each -1 when absent or malformed, never wrapped). Returns 1 when first and last
// were both read and first <= last, else 0 (total may still be set).
int parseContentRange(const char* value, ContentRange& out);
// Whether the Content-Range value of a 416 answer says that the entity is exactly size bytes
// long, that is a resume asked for nothing beyond its end:
//   "bytes */5000", size 5000 -> 1     "bytes */5001", size 5000 -> 0
//   "bytes 0-4999/5000"       -> 0     null, "*/5000", "bytes */"  -> 0
int isWholeRangeAnswer(const char* value, int64_t size);

// An ETag value: it must begin with '"', or with "W/" (any case) and '"'; the tag runs to the
// next '"' on the line, both marks included. Returns 1 with start and length set (the "W/"
// prefix included) and weak = 1 for a "W/" tag; 0 when the value is not a tag (no opening or
// closing mark, or a control byte inside). A length of 65 or more is the caller's "too long".
int findEtag(const char* value, const char*& start, size_t& length, uint32_t& weak);
// Whether the bytes tag[0..length) form one tag as findEtag takes it (the stored ".ETag" text).
int isWellFormedEtag(const char* tag, size_t length, uint32_t& weak);

// Transfer-Encoding: the value begins with "chunked", or its last coding is "chunked" (any case).
int isChunkedCoding(const char* value);
// Connection: the value begins with "close", or lists the token "close" (any case).
int hasConnectionClose(const char* value);
