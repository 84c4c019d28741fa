// Message boxes as terminal lines: "Korvane - Error: text" for errors, "Korvane: text" for
// the rest, the usage text on stdout as it stands.
#include "console/console_front.h"

#include <cstdio>
#include <cstring>

namespace {

int consoleMessageBox(const char* text, const char* title, unsigned style) {
  if (std::strcmp(title, "Korvane - Usage") == 0) {
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
    return BUTTON_OK;
  }
  const bool error = std::strcmp(title, "Korvane - Error") == 0;
  std::fprintf(stderr, "%s: %s\n", error ? title : "Korvane", text);
  // No one answers a question yet: the safe answer is No.
  return (style & BOX_YESNO) ? BUTTON_NO : BUTTON_OK;
}

int consoleAddRow(int, int) { return 1; }

}  // namespace

const FrontEnd kConsoleFrontEnd = [] {
  FrontEnd table{};
  table.messageBox = consoleMessageBox;
  table.addRow = consoleAddRow;
  return table;
}();
