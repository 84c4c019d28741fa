// Korvane.exe, the Windows program: creates the main window as a modeless dialog, runs the
// message loop and returns the result of the last entry fetched as the exit code.
#include <windows.h>

#include <string>

#include "app/engine.h"
#include "front/front.h"
#include "platform/cert_store.h"
#include "ui/main_window.h"
#include "ui/message_loop.h"
#include "ui/name_refusal.h"
#include "ui/window_text.h"

namespace {

// The command line without the program's path, in code page 932 (from the UTF-16 command
// line, so that it does not depend on the system's code page). 0 after a box that names the
// first argument holding a character code page 932 lacks: such a path or URI would name
// something else, so the program does nothing with it.
int commandText(std::string& text) {
  const wchar_t* line = GetCommandLineW();
  if (!line) return 1;
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  text.assign(static_cast<size_t>(lstrlenW(line)) * 2 + 1, '\0');
  if (narrow(line, &text[0], static_cast<int>(text.size()))) {
    text.resize(std::char_traits<char>::length(text.c_str()));
    return 1;
  }
  // The argument to name: blanks outside double quotes part the arguments.
  const std::wstring whole = line;
  std::wstring argument;
  bool quoted = false, unattended = false;
  std::wstring refused;
  for (size_t i = 0; i <= whole.size(); ++i) {
    const wchar_t c = i < whole.size() ? whole[i] : L' ';
    if (c == L'"') quoted = !quoted;
    if ((c == L' ' || c == L'\t') && !quoted) {
      if (argument == L"/g" || argument == L"-g" || argument == L"/G" || argument == L"-G") unattended = true;
      if (refused.empty() && !argument.empty() && !hasProgramText(argument.c_str())) refused = argument;
      argument.clear();
    } else {
      argument += c;
    }
  }
  refuseName(nullptr, refused.empty() ? whole.c_str() : refused.c_str(), unattended ? 10000 : 0);
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // The trusted roots are read while the window comes up, for a run that needs them.
  readSystemRootsAhead();
  std::string text;
  if (!commandText(text)) return OtherError;  // a refused command line ends as an error
  HWND window = createMainWindow(instance, text.c_str());
  if (!window) {
    messageBox(nullptr, "ウインドウ作成に失敗しました!", kErrorTitle, MB_OK | MB_ICONERROR);
    return engineExitCode();
  }
  if (IsWindow(window)) {
    ShowWindow(window, showCommand);
    UpdateWindow(window);
  }
  runMessageLoop(window);
  return engineExitCode();
}
