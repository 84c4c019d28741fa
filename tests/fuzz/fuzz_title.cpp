// Fuzz target for the title scan: a page scanned whole and one byte at a time gives the same
// charset, title and file name, and the name is always a safe one on the system it runs on
// (a device name such as CON.htm is an ordinary file on Linux).
#include <cassert>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "fetch/local_name.h"
#include "fetch/title.h"

namespace {

TitleScan whole, bytewise;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  scanTitle(text, size, whole);
  startTitleScan(bytewise);
  for (size_t i = 0; i < size && !feedTitleScan(bytewise, text + i, 1); ++i) {
  }
  finishTitleScan(bytewise);
  assert(whole.charset == bytewise.charset && whole.titleTaken == bytewise.titleTaken);
  assert(strcmp(whole.title, bytewise.title) == 0);
  for (CodePage cp : {CODEPAGE_SJIS, CODEPAGE_UTF8}) {
    char name[600];
    if (titleFileName(whole, name, sizeof name, cp)) {
      assert(isSafeLocalName(name, 0, platformNameRules(), cp));
    } else {
      assert(name[0] == '\0');
    }
  }
  return 0;
}
