// The main window: the modeless dialog 101 with the URI list, the URI and status lines, the
// log and clipboard boxes and the run's buttons. Owns its own state (what the
// parts share is ui/window_state.h's); drives the core through app/engine.h (startUp,
// beginFetch, requestStop, fetchFinished, closeDown).
#pragma once
#include <windows.h>

#include <string>

#include "app/engine.h"
#include "front/front.h"

// The main window's own state; what its parts share is in ui/window_state.h.
struct MainWindow {
  HMENU systemMenu = nullptr;
  HICON bigIcon = nullptr;  // loaded for the window, freed when it is destroyed
  HICON smallIcon = nullptr;
  int rightMargin = 0;  // of the list view inside the client area
  int bottomMargin = 0;
  int usageShown = 0;    // the initialisation ended at the usage box
  int raiseReposts = 0;  // how often a box to be raised was looked for again later
  StartupState startup{};
  std::string commandText;  // the scanned command text; the start-up values point into it
};

extern MainWindow mainWindow;

// Creates the main window from dialog 101 with the command text (code page 932; null or
// empty for none). Its whole initialisation runs inside; null when it cannot be created.
// The front-end table is the window's own unless a test gives another.
HWND createMainWindow(HINSTANCE instance, const char* commandText, const FrontEnd* table = nullptr);
INT_PTR CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Back to the start state (tests, between windows).
void resetMainWindow();
