// The calls the core makes to whichever front end runs: the Windows window (ui/), the
// Linux terminal (console/) or a test recorder. The core never calls a window directly.
#pragma once

// Buttons and icons of a message box, and the buttons it returns (the Windows values).
enum BoxStyle : unsigned {
  BOX_OK = 0x00,
  BOX_YESNO = 0x04,
  BOX_ICON_ERROR = 0x10,
  BOX_ICON_QUESTION = 0x20,
  BOX_ICON_WARNING = 0x30,
  BOX_ICON_INFORMATION = 0x40,
};
enum BoxButton : int {
  BUTTON_OK = 1,
  BUTTON_CANCEL = 2,
  BUTTON_YES = 6,
  BUTTON_NO = 7,
};

struct FrontEnd {
  // Shows a message box with the text, title, buttons and icon (BoxStyle bits) and returns
  // the button pressed. Called from the window thread or from the worker.
  int (*messageBox)(const char* text, const char* title, unsigned style);
  // Adds a list row for entry index (already in the UriList); returns 1 on success.
  int (*addRow)(int index, int selected);
  // Sets the one-line status text (control 1006 of the window).
  void (*setStatus)(const char* text);
  // A log file was opened: the view-log command may be enabled.
  void (*logOpened)();
};

// The table in use. Operations left null do nothing (messageBox then returns BUTTON_OK,
// addRow returns 1).
void setFrontEnd(const FrontEnd* table);
const FrontEnd& frontEnd();

int frontMessageBox(const char* text, const char* title, unsigned style);
int frontAddRow(int index, int selected);
void frontSetStatus(const char* text);
void frontLogOpened();
