// The Linux terminal's front-end table. Message boxes become lines by their kind: notices
// (the usage text) go to standard output as they stand, errors and everything else to
// standard error as "title: text"; a log file that cannot be opened is said once there;
// questions are asked on the terminal and answered No without one. The worker's row calls
// become the live line and the settled lines.
#include "console/console_front.h"

#include <unistd.h>

#include <cstdio>

#include "app/engine.h"
#include "console/progress.h"
#include "console/terminal.h"

namespace {

int endedPipe[2] = {-1, -1};

int consoleMessageBox(const char* text, const char* title, unsigned style) {
  if ((style & BOX_KIND_MASK) == BOX_KIND_NOTICE) {
    beginOutput();
    std::fprintf(stdout, "%s\n", text);
    endOutput();
    return BUTTON_OK;
  }
  // Questions are asked on the terminal; without one the safe answer is No. A terminal has
  // no window to keep open, so Yes/No/Cancel is asked as Yes or No.
  const unsigned buttons = style & BOX_BUTTON_MASK;
  if (buttons == BOX_YESNO || buttons == BOX_YESNOCANCEL) return askYesNo(title, text, 0) ? BUTTON_YES : BUTTON_NO;
  beginOutput();
  std::fprintf(stderr, "%s: %s\n", title, text);
  endOutput();
  return BUTTON_OK;
}

// A box that closes itself: a question waits for the answer at most timeoutMs (then No, the
// button the worker's questions close with); a notice is printed and never waited on.
int consoleTimedMessageBox(const char* text, const char* title, unsigned style, unsigned timeoutMs, int) {
  if ((style & BOX_BUTTON_MASK) != BOX_YESNO || timeoutMs == 0) return consoleMessageBox(text, title, style);
  return askYesNo(title, text, timeoutMs) ? BUTTON_YES : BUTTON_NO;
}

int consoleAddRow(int, int) { return 1; }

void consoleLogUnavailable(const char* path) {
  beginOutput();
  std::fputs("Korvane - Error: ", stderr);
  std::fprintf(stderr, logUnavailableText(), path);
  std::fputc('\n', stderr);
  endOutput();
}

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
  table.logUnavailable = consoleLogUnavailable;
  table.rowBegun = progressEntryBegun;
  table.rowSettled = progressEntrySettled;
  table.fileChosen = progressFileChosen;
  table.timedMessageBox = consoleTimedMessageBox;
  table.fetchEnded = consoleFetchEnded;
  return table;
}();
