// The main window: the modeless dialog 101 with the URI list, the URI and status lines, the
// log and clipboard boxes and the run's buttons. Owns the window's state; drives the core
// through app/ (startUp, beginFetch, requestStop, fetchFinished, closeDown).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "front/front.h"

// Private messages of the window thread (besides the run messages of urilist/run_state.h).
// A front-end call from another thread, sent synchronously: wParam a FrontCall, lParam its
// arguments.
constexpr UINT MSG_FRONT_CALL = WM_APP + 0x10;

struct MainWindow {
  HWND window = nullptr;
  HWND list = nullptr;
  HMENU popupMenu = nullptr;  // menu 104, kept for the window's life
  HMENU systemMenu = nullptr;
  HICON bigIcon = nullptr;  // loaded for the window, freed when it is destroyed
  HICON smallIcon = nullptr;
  DWORD thread = 0;     // the window thread
  int rightMargin = 0;  // of the list view inside the client area
  int bottomMargin = 0;
  int usageShown = 0;     // the initialisation ended at the usage box
  int workerStarted = 0;  // a worker was started and its end not yet handled
  int raiseReposts = 0;   // how often a box to be raised was looked for again later
  int sortKeys[4] = {1, 2, 3, 4};
  // The local file the worker chose for each row's entry (full path, code page 932; empty
  // when not known), kept in step with the rows.
  std::vector<std::string> chosenFiles;
  StartupState startup{};
  std::string commandText;  // the scanned command text; the start-up values point into it
};

extern MainWindow mainWindow;

// Creates the main window from dialog 101 with the command text (code page 932; null or
// empty for none). Its whole initialisation runs inside; null when it cannot be created.
// The front-end table is the window's own unless a test gives another.
HWND createMainWindow(HINSTANCE instance, const char* commandText, const FrontEnd* table = nullptr);
INT_PTR CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Enables or disables a command's button (if it has one) and grays its popup menu item alike.
void enableCommand(int id, bool enabled);
// Delete, Top, Up, Down and Bottom together (they need a selection and no fetch).
void enableSelectionCommands(bool enabled);
// Back to the start state (tests, between windows).
void resetMainWindow();
