// System error texts on Linux: the C library's text for errno codes, the resolver's for
// codes from kResolverErrorBase up; null where the library only has "Unknown error".
#include "platform/system_error.h"

#include <netdb.h>

#include <cstdlib>
#include <cstring>

const uint32_t kResolverErrorBase = 0x10000000;

namespace {

// strerror_r comes in two forms; each overload takes the result of one.
[[maybe_unused]] const char* strerrorResult(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerrorResult(const char* text, const char*) { return text; }

bool isPlaceholder(const char* text) { return !text || !*text || strncmp(text, "Unknown error", 13) == 0; }

}  // namespace

char* systemErrorText(uint32_t code) {
  const char* text;
  char buffer[256];
  buffer[0] = '\0';
  if (code >= kResolverErrorBase) {
    const uint32_t resolverCode = code - kResolverErrorBase;
    if (resolverCode > 0x7FFFFFFF) return nullptr;
    text = gai_strerror(-static_cast<int>(resolverCode));
  } else {
    text = strerrorResult(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
  }
  if (isPlaceholder(text)) return nullptr;
  return allocSystemText(text);
}

void freeSystemText(char* text) { free(text); }

char* allocSystemText(const char* text) {
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}
