// What the window's parts share: the main window's handles, whether a run is active, the
// list's sort keys and the files the worker chose, and the one place where the buttons and
// popup menu items take the states ui/logic/command_states.h decides. It calls into no other
// window part, so every part may include it without a cycle.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Private messages of the window thread (besides the run messages of urilist/run_state.h).
// A front-end call from another thread, sent synchronously: wParam a FrontCall, lParam its
// arguments.
constexpr UINT MSG_FRONT_CALL = WM_APP + 0x10;

struct WindowState {
  HWND window = nullptr;
  HWND list = nullptr;
  HMENU popupMenu = nullptr;  // menu 104, kept for the window's life
  DWORD thread = 0;           // the window thread
  int workerStarted = 0;      // a worker was started and its end not yet handled
  int logOpened = 0;          // the log file was opened: View log is offered
  int sortKeys[4] = {1, 2, 3, 4};
  // The local file the worker chose for each row's entry (full path, code page 932; empty
  // when not known), kept in step with the rows.
  std::vector<std::string> chosenFiles;
};

extern WindowState windowState;

// A run is active from the worker's start until the window has handled its end (the worker
// marks itself idle a moment before that end arrives).
bool runActive();
// Every button and popup menu item takes its state from the run and the selection now. A
// control that loses its enabled state hands the keyboard focus to the list first. openable:
// the focused entry's file exists (only asked for when the popup menu is about to show).
void applyCommandStates(bool openable = false);
// Back to the start state (tests, between windows); the popup menu is freed.
void resetWindowState();
