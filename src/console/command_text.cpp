// Rebuilds the command text from argv: the shell has already taken its own quotes off, so a
// value that would otherwise break apart at a blank is quoted again for the scan; an
// argument that holds a double quote is already in the program's own quoted form.
#include "console/command_text.h"

#include <cstring>

std::string buildCommandText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!text.empty()) text += ' ';
    // Written by the user in the scan's own syntax ("/u:"a""b"", "/u:"x"/r:y"): as it stands.
    if (std::strchr(argument, '"') || !std::strpbrk(argument, " \t")) {
      text += argument;
      continue;
    }
    // The option form ends at the first ':' of an option ("/u:", "-log:").
    const char* colon = (argument[0] == '/' || argument[0] == '-') ? std::strchr(argument, ':') : nullptr;
    const char* value = colon ? colon + 1 : argument;
    text.append(argument, value);
    text += '"';
    text += value;
    text += '"';
  }
  return text;
}
