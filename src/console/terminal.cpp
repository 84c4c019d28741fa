// Terminal output and questions for the Linux program. The live line is one line that is
// rewritten in place with "\r" and erase-to-end; any other output wipes it first, and it
// is drawn again at the next redraw.
#include "console/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>

#include "app/engine.h"
#include "text/text.h"

namespace {

bool liveLineWanted = false;
bool questionsPossible = false;
std::recursive_mutex outputGuard;
bool liveLineShown = false;  // under outputGuard
bool questionOpen = false;   // under outputGuard: the live line waits for the answer
std::mutex questionGuard;    // one question at a time: several workers may ask at once
volatile sig_atomic_t questionsInterrupted = 0;

int terminalWidth() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

}  // namespace

void interruptQuestions() { questionsInterrupted = 1; }

void setUpTerminal() {
  liveLineWanted = isatty(STDOUT_FILENO) == 1;
  questionsPossible = isatty(STDIN_FILENO) == 1;
}

bool hasLiveLine() { return liveLineWanted; }
bool canAskQuestions() { return questionsPossible; }

void beginOutput() {
  outputGuard.lock();
  if (liveLineShown) {
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    liveLineShown = false;
  }
}

void endOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  outputGuard.unlock();
}

void drawLiveLine(const char* text) {
  if (!liveLineWanted) return;
  std::lock_guard<std::recursive_mutex> hold(outputGuard);
  if (questionOpen) return;
  // One column is kept free so that the terminal never wraps the line.
  const size_t width = size_t(terminalWidth() - 1);
  const size_t n = cutLength(text, width);
  std::fputs("\r", stdout);
  std::fwrite(text, 1, n, stdout);
  std::fputs("\033[K", stdout);
  std::fflush(stdout);
  liveLineShown = true;
}

int askYesNo(const char* title, const char* text, unsigned timeoutMs) {
  std::lock_guard<std::mutex> one(questionGuard);
  beginOutput();
  if (!questionsPossible) {
    std::fprintf(stderr, "%s: %s [y/N] n\n", title, text);
    endOutput();
    return 0;
  }
  std::fprintf(stderr, "%s: %s [y/N] ", title, text);
  questionOpen = true;
  endOutput();
  // The answer is read in looks of 100 ms, so that a stop or the time-out ends the wait.
  char answer[16];
  size_t length = 0;
  unsigned waited = 0;
  bool ended = false;
  while (!ended) {
    if (engineStopRequested() || questionsInterrupted) break;
    if (timeoutMs > 0 && waited >= timeoutMs) break;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, 100);
    if (ready < 0) break;  // also an interruption (Ctrl+C): the answer is No
    if (ready == 0) {
      waited += 100;
      continue;
    }
    char c;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (length + 1 < sizeof answer) answer[length++] = c;
  }
  answer[length] = '\0';
  beginOutput();
  if (!ended) std::fputs("\n", stderr);
  questionOpen = false;
  endOutput();
  if (!ended) return 0;
  return compareNoCase(answer, "y") == 0 || compareNoCase(answer, "yes") == 0 ? 1 : 0;
}
