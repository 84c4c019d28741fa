// The Linux terminal's front-end table. Message boxes become lines on standard error:
// "Korvane - Error: text" for errors, "Korvane: text" for the rest (the usage text goes to
// standard output as it stands); Yes/No questions are asked on the terminal and answered No
// without one. The worker's row calls become the live line and the settled lines.
#include "console/console_front.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/progress.h"
#include "console/terminal.h"

namespace {

int endedPipe[2] = {-1, -1};

int consoleMessageBox(const char* text, const char* title, unsigned style) {
  if (std::strcmp(title, "Korvane - Usage") == 0) {
    beginOutput();
    std::fprintf(stdout, "%s\n", text);
    endOutput();
    return BUTTON_OK;
  }
  const bool error = std::strcmp(title, "Korvane - Error") == 0;
  // Questions are asked on the terminal; without one the safe answer is No.
  if (style & BOX_YESNO) return askYesNo(error ? title : "Korvane", text, 0) ? BUTTON_YES : BUTTON_NO;
  beginOutput();
  std::fprintf(stderr, "%s: %s\n", error ? title : "Korvane", text);
  endOutput();
  return BUTTON_OK;
}

// A box that closes itself: a question waits for the answer at most timeoutMs (then No, the
// button the worker's questions close with); a notice is printed and never waited on.
int consoleTimedMessageBox(const char* text, const char* title, unsigned style, unsigned timeoutMs, int) {
  if (!(style & BOX_YESNO) || timeoutMs == 0) return consoleMessageBox(text, title, style);
  const bool error = std::strcmp(title, "Korvane - Error") == 0;
  return askYesNo(error ? title : "Korvane", text, timeoutMs) ? BUTTON_YES : BUTTON_NO;
}

int consoleAddRow(int, int) { return 1; }

void consoleFetchEnded() {
  if (endedPipe[1] >= 0) {
    const char signal = 'e';
    (void)!write(endedPipe[1], &signal, 1);
  }
}

}  // namespace

void setFetchEndedPipe(int writeEnd) { endedPipe[1] = writeEnd; }

const FrontEnd kConsoleFrontEnd = [] {
  FrontEnd table{};
  table.messageBox = consoleMessageBox;
  table.addRow = consoleAddRow;
  table.setStatus = progressStatus;
  table.rowBegun = progressEntryBegun;
  table.rowSettled = progressEntrySettled;
  table.rowRenamed = progressEntryRenamed;
  table.timedMessageBox = consoleTimedMessageBox;
  table.fetchEnded = consoleFetchEnded;
  return table;
}();
