// The status line of an HTTP answer head, read once for the fetch's responses and for the
// proxy's answer to CONNECT, so that both refuse the same broken lines.
#pragma once
#include <cstddef>
#include <cstdint>

enum StatusLineKind : int {
  STATUS_LINE_BAD_CODE = -1,  // begins with "HTTP" but carries no three-digit code
  STATUS_LINE_NOT_HTTP = 0,   // does not begin with "HTTP" (any case)
  STATUS_LINE_OK = 1,
};

// Reads the first line of data (size bytes known; it may go on past the line): "HTTP" (any
// case), the rest of the version up to the first blank, blanks, then exactly three digits
// (the first not 0) that end the line or are followed by a blank:
//   "HTTP/1.1 200 OK"  -> OK, 200        "HTTP/1.1   304" -> OK, 304
//   "HTTP/1.1 2000 x"  -> BAD_CODE       "HTTP/1.1 20 x"  -> BAD_CODE
//   "HTTP/1.1 abc"     -> BAD_CODE       "HTTP/1.1"       -> BAD_CODE
//   "ICY 200 OK"       -> NOT_HTTP
// status is the code on OK, else 0.
int readStatusLine(const char* data, size_t size, int32_t& status);
