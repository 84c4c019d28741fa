// korvane_drive.exe: the engine of the Windows program driven the way its window drives it,
// for the end-to-end tests under Wine while no window is needed: the program's command line,
// start-up, the unattended start, the run and the closing through app/, with message boxes
// written to standard error. Ctrl+C stands for the Stop button. The exit code is the run's
// (RunState.exitCode), as the window program's is.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/startup.h"
#include "config/fetch_options.h"
#include "front/front.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

std::mutex guard;
std::condition_variable changed;
bool ended = false;
bool interrupted = false;

int printBox(const char* text, const char* title, unsigned) {
  fprintf(stderr, "%s: %s\n", title, text);
  return BUTTON_OK;
}

int printTimedBox(const char* text, const char* title, unsigned style, unsigned, int timeoutButton) {
  printBox(text, title, style);
  return timeoutButton;
}

void noteEnded() {
  std::lock_guard<std::mutex> hold(guard);
  ended = true;
  changed.notify_all();
}

BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> hold(guard);
  interrupted = true;
  changed.notify_all();
  return TRUE;
}

FrontEnd driverFrontEnd() {
  FrontEnd table{};
  table.messageBox = printBox;
  table.timedMessageBox = printTimedBox;
  table.fetchEnded = noteEnded;
  return table;
}

// The command text after the program's name, in code page 932 as the window receives it.
std::string commandText() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  const int length = int(wcslen(line));
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(932, 0, line, length, nullptr, 0, nullptr, nullptr);
  std::string text(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(932, 0, line, length, &text[0], n, nullptr, nullptr);
  return text;
}

// The run from Start to its end; Ctrl+C once presses Stop.
void runToEnd() {
  if (!beginFetch()) return;
  std::unique_lock<std::mutex> hold(guard);
  bool stopped = false;
  for (;;) {
    changed.wait(hold, [&] { return ended || (interrupted && !stopped); });
    if (ended) break;
    stopped = true;
    hold.unlock();
    requestStop();
    hold.lock();
  }
  hold.unlock();
  fetchFinished();
}

}  // namespace

int main() {
  static std::string text = commandText();  // the scan's values point into it
  static const FrontEnd table = driverFrontEnd();
  setFrontEnd(&table);
  SetConsoleCtrlHandler(onControl, TRUE);
  static StartupState state;
  if (startUp(text.data(), state)) {
    // The window's order: an unattended run starts at once; otherwise Start is pressed for it.
    const bool run = fetchOptions.unattended ? unattendedStart() != 0 : uriList.count.load() > 0;
    if (run) runToEnd();
  }
  closeDown(state, 0);
  return runState.exitCode.load();
}
