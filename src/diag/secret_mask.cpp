// Masking of credential values in the heads that the log shows: authorization values whole
// (their scheme word kept), cookie values pair by pair, the first cookie value of a
// Set-Cookie (its attributes kept).
#include "diag/secret_mask.h"

#include <cstring>

#include "text/text.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

enum SecretKind { SECRET_NONE, SECRET_AUTHORIZATION, SECRET_COOKIE, SECRET_SET_COOKIE };

// Every non-blank byte of [p, line end) becomes '*'. Returns the line end.
char* maskRest(char* p) {
  for (; !isLineEnd(*p); ++p)
    if (!isBlank(*p)) *p = '*';
  return p;
}

// Masks the value of one cookie pair from p ("name=value" up to ';' or the line end): the
// name stays, the value is masked; a pair without '=' is all value. Returns where it ended.
char* maskPair(char* p) {
  char* end = p;
  while (!isLineEnd(*end) && *end != ';') ++end;
  char* equals = p;
  while (equals < end && *equals != '=') ++equals;
  char* value = equals < end ? equals + 1 : p;
  for (char* q = value; q < end; ++q)
    if (!isBlank(*q)) *q = '*';
  return end;
}

void maskValue(SecretKind kind, char* value) {
  switch (kind) {
    case SECRET_NONE:
      return;
    case SECRET_AUTHORIZATION: {
      char* p = value;
      while (isBlank(*p)) ++p;
      char* word = p;
      while (!isLineEnd(*word) && !isBlank(*word)) ++word;
      char* next = word;
      while (isBlank(*next)) ++next;
      // "Basic xyz": the scheme stays; a lone word is the credential itself.
      maskRest(isLineEnd(*next) ? p : next);
      return;
    }
    case SECRET_COOKIE:
      for (char* p = value; !isLineEnd(*p);) {
        p = maskPair(p);
        if (*p == ';') ++p;
      }
      return;
    case SECRET_SET_COOKIE:
      maskPair(value);
      return;
  }
}

SecretKind kindOf(char* line, char*& value) {
  static const struct {
    const char* name;
    SecretKind kind;
  } kNames[] = {
      {"Authorization:", SECRET_AUTHORIZATION},
      {"Proxy-Authorization:", SECRET_AUTHORIZATION},
      {"Cookie:", SECRET_COOKIE},
      {"Set-Cookie:", SECRET_SET_COOKIE},
  };
  for (const auto& n : kNames) {
    if (startsWithNoCase(line, n.name)) {
      value = line + std::strlen(n.name);
      return n.kind;
    }
  }
  return SECRET_NONE;
}

}  // namespace

void maskSecrets(char* head) {
  SecretKind current = SECRET_NONE;
  for (char* line = head; line && *line;) {
    char* value = nullptr;
    if (isBlank(*line)) {
      // A folded line: the rest of the value before it.
      if (current == SECRET_COOKIE)
        maskValue(SECRET_COOKIE, line);
      else if (current != SECRET_NONE)
        maskRest(line);
    } else {
      current = kindOf(line, value);
      maskValue(current, value);
    }
    char* lf = std::strchr(line, '\n');
    line = lf ? lf + 1 : nullptr;
  }
}

void maskSetCookieValue(char* value) { maskValue(SECRET_SET_COOKIE, value); }
