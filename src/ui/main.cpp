// Korvane.exe, the Windows program: creates the main window as a modeless dialog, runs the
// message loop and returns the result of the last entry fetched as the exit code.
#include <windows.h>

#include <string>

#include "ui/main_window.h"
#include "ui/message_loop.h"
#include "ui/window_text.h"
#include "urilist/run_state.h"
#include "front/front.h"

namespace {

// The command line without the program's path, in code page 932 (from the UTF-16 command
// line, so that it does not depend on the system's code page).
std::string commandText() {
  const wchar_t* line = GetCommandLineW();
  if (!line) return std::string();
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  std::string text(static_cast<size_t>(lstrlenW(line)) * 2 + 1, '\0');
  narrow(line, &text[0], static_cast<int>(text.size()));
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  const std::string text = commandText();
  HWND window = createMainWindow(instance, text.c_str());
  if (!window) {
    messageBox(nullptr, "ウインドウ作成に失敗しました!", kErrorTitle, MB_OK | MB_ICONERROR);
    return runState.exitCode.load();
  }
  if (IsWindow(window)) {
    ShowWindow(window, showCommand);
    UpdateWindow(window);
  }
  runMessageLoop(window);
  return runState.exitCode.load();
}
