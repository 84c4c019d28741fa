// Reading the status line of an HTTP answer: the "HTTP" mark, the version and the three-digit code.
#include "net/status_line.h"

#include "text/text.h"

int readStatusLine(const char* data, size_t size, int32_t& status) {
  status = 0;
  if (size < 4 || compareNoCaseN(data, "HTTP", 4) != 0) return STATUS_LINE_NOT_HTTP;
  auto lineEnds = [&](size_t i) { return i >= size || data[i] == '\r' || data[i] == '\n' || data[i] == '\0'; };
  size_t i = 4;
  while (!lineEnds(i) && data[i] != ' ') ++i;
  if (lineEnds(i)) return STATUS_LINE_BAD_CODE;
  while (i < size && data[i] == ' ') ++i;
  int32_t code = 0;
  for (int digit = 0; digit < 3; ++digit, ++i) {
    if (i >= size || data[i] < '0' || data[i] > '9' || (digit == 0 && data[i] == '0')) return STATUS_LINE_BAD_CODE;
    code = code * 10 + (data[i] - '0');
  }
  if (!lineEnds(i) && data[i] != ' ') return STATUS_LINE_BAD_CODE;
  status = code;
  return STATUS_LINE_OK;
}
