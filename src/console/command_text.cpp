// Rebuilds the command text from argv: the shell has already taken the quotes off, so a
// value that would otherwise break apart at a blank is quoted again for the scan.
#include "console/command_text.h"

#include <cstring>

namespace {

bool needsQuotes(const char* value) { return std::strpbrk(value, " \t") || value[0] == '"'; }

}  // namespace

std::string buildCommandText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!text.empty()) text += ' ';
    // The option form ends at the first ':' of an option ("/u:", "-log:").
    const char* colon = (argument[0] == '/' || argument[0] == '-') ? std::strchr(argument, ':') : nullptr;
    const char* value = colon ? colon + 1 : argument;
    if (!needsQuotes(value)) {
      text += argument;
      continue;
    }
    text.append(argument, value);
    text += '"';
    for (const char* p = value; *p; ++p) {
      if (*p == '"') text += '"';
      text += *p;
    }
    text += '"';
  }
  return text;
}
