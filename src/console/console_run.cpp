// The console's part of a run. Without /g it does what the window does when Start is
// pressed at once and the window is closed after the run; with /g it runs unattended. The
// main thread waits on a pipe that the end of the run and a stop signal (Ctrl+C, SIGTERM,
// SIGHUP) write to, and redraws the live line between (at most ten times a second, only on
// a terminal). A stop signal during the closing answers its question No; a closed output
// pipe is no reason to stop.
#include "console/console_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "app/engine.h"
#include "console/command_text.h"
#include "console/console_front.h"
#include "console/progress.h"
#include "console/terminal.h"
#include "front/front.h"

namespace {

int wakePipe[2] = {-1, -1};
volatile sig_atomic_t interrupted = 0;

// The signals that stop a run: Ctrl+C, a polite kill, the terminal going away.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A stop signal: noted for the main loop, which stops the run as the Stop button does. The
// handler is used once; a second signal ends the program at once the ordinary way: the
// entry's body stays in its ".Get" for a later resume, and the list file on disk is the one
// from before the run.
void onInterrupt(int) {
  interrupted = 1;
  const char signal = 'i';
  (void)!write(wakePipe[1], &signal, 1);
}

bool makeWakePipe() {
  if (pipe(wakePipe) != 0) return false;
  for (int fd : wakePipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

// Gives each of the signals the handler (or SIG_DFL, SIG_IGN) with the flags.
template <size_t N>
void setSignalAction(void (*handler)(int), int flags, const int (&signals)[N]) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  for (int signal : signals) sigaction(signal, &action, nullptr);
}

// No SA_RESTART: a question waiting on the terminal ends at once.
void catchInterrupt() { setSignalAction(onInterrupt, SA_RESETHAND, kStopSignals); }

// A stop signal (Ctrl+C) while closing: a question waiting on the terminal answers No, and
// the list and the settings are still written as for No (the closing is never cut short).
void onClosingInterrupt(int) { interruptQuestions(); }

void catchClosingInterrupt() { setSignalAction(onClosingInterrupt, 0, kStopSignals); }

void restoreInterrupt() { setSignalAction(SIG_DFL, 0, kStopSignals); }

// A closed standard output or error (korvane ... | head -1) must not end the run: writes to
// them fail quietly instead. Sockets never raise the signal either (the platform layer).
void ignoreBrokenPipes() {
  const int brokenPipe[] = {SIGPIPE};
  setSignalAction(SIG_IGN, 0, brokenPipe);
}

// Runs the list to its end (or a stop). The worker and the threads it starts are made with
// the stop signals blocked, so that they always reach the main thread.
void runList() {
  resetProgress();
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  for (int signal : kStopSignals) sigaddset(&interrupt, signal);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  const int started = beginFetch();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) return;

  bool stopped = false;
  for (;;) {
    pollfd wake{wakePipe[0], POLLIN, 0};
    const int ready = poll(&wake, 1, hasLiveLine() ? 100 : -1);
    bool ended = false;
    if (ready > 0) {
      char signals[16];
      ssize_t n;
      while ((n = read(wakePipe[0], signals, sizeof signals)) > 0)
        for (ssize_t i = 0; i < n; ++i)
          if (signals[i] == 'e') ended = true;
    }
    if (interrupted && !stopped) {
      stopped = true;
      requestStop();
    }
    if (ended || engineIdle()) break;
    redrawLiveLine();
  }
  fetchFinished();
  printSummary();
}

}  // namespace

int runConsole(int argc, char** argv) {
  std::string commandText = buildCommandText(argc, argv);
  ignoreBrokenPipes();
  setUpTerminal();
  setFrontEnd(&kConsoleFrontEnd);
  static StartupState state;  // the scan's values point into commandText, which outlives it
  if (startUp(commandText.data(), state)) {
    // Unattended starts at once; otherwise the console presses Start itself. An unattended
    // start without entries has shown its message and goes straight to closing.
    const bool run = fetchOptions.unattended ? unattendedStart() != 0 : entryCount() > 0;
    if (run && makeWakePipe()) {
      setFetchEndedPipe(wakePipe[1]);
      catchInterrupt();
      runList();
    }
  }
  catchClosingInterrupt();
  closeDown(state, 1);
  restoreInterrupt();
  return engineExitCode();
}
