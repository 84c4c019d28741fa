// Code-page conversion through iconv (code page 932 is iconv's "CP932", the Windows form of
// Shift_JIS, so 0x5C stays a backslash and the NEC and IBM extensions convert).
#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>

namespace {

const char* iconvName(CodePage cp) { return cp == CODEPAGE_SJIS ? "CP932" : "UTF-8"; }

}  // namespace

int convertCodePage(CodePage from, CodePage to, const char* in, size_t size, char* out, size_t outSize,
                    size_t& outLength) {
  outLength = 0;
  if (outSize == 0) return 0;
  out[0] = '\0';
  iconv_t cd = iconv_open(iconvName(to), iconvName(from));
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char* src = const_cast<char*>(in);
  size_t srcLeft = size;
  char* dst = out;
  size_t dstLeft = outSize - 1;  // room for the terminator
  const size_t result = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // A sequence cut at the end of the input is not an error for iconv; it is here.
  const bool ok = result != size_t(-1) && srcLeft == 0 && iconv(cd, nullptr, nullptr, &dst, &dstLeft) != size_t(-1);
  iconv_close(cd);
  if (!ok) {
    out[0] = '\0';
    return 0;
  }
  outLength = size_t(dst - out);
  out[outLength] = '\0';
  return 1;
}
