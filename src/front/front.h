// The calls the core makes to whichever front end runs: the Windows window (ui/), the
// Linux terminal (console/) or a test recorder. The core never calls a window directly.
#pragma once

// Buttons and icons of a message box, and the buttons it returns (the Windows values).
enum BoxStyle : unsigned {
  BOX_OK = 0x00,
  BOX_YESNOCANCEL = 0x03,
  BOX_YESNO = 0x04,
  BOX_BUTTON_MASK = 0x0F,
  BOX_ICON_ERROR = 0x10,
  BOX_ICON_QUESTION = 0x20,
  BOX_ICON_WARNING = 0x30,
  BOX_ICON_INFORMATION = 0x40,
  BOX_DEFAULT_THIRD = 0x200,  // the third button (Cancel of Yes/No/Cancel) is the default
  // What the box is about, so a front end can tell boxes apart without reading titles.
  // These bits are the program's own; a window front end masks them off (BOX_KIND_MASK)
  // before it calls the system's message box.
  BOX_KIND_ERROR = 0x01000000u,
  BOX_KIND_QUESTION = 0x02000000u,
  BOX_KIND_NOTICE = 0x04000000u,
  BOX_KIND_MASK = 0x07000000u,
};
// The titles of the program's boxes (a window finds a box about to appear by its title).
inline constexpr char kErrorTitle[] = "Korvane - Error";
inline constexpr char kUsageTitle[] = "Korvane - Usage";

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
  // The log file path could not be opened (a folder that does not exist, no rights): said
  // once per process, from the thread whose message could not be written.
  void (*logUnavailable)(const char* path);

  // The fetch worker's calls, all from the worker thread, never while the UriList is pinned.
  // Sets the URI field (control 1005) to the entry being fetched.
  void (*setUriField)(const char* text);
  // Entry index was taken up: make its row visible and repaint it (its result is now 0).
  void (*rowBegun)(int index);
  // The progress value of entry index changed: repaint its row.
  void (*rowProgress)(int index);
  // Entry index got its final result: bring its row into view if it is outside, redraw it.
  void (*rowSettled)(int index);
  // The URI of entry index gained a new local name ("<name>" appended): repaint its row.
  void (*rowRenamed)(int index);
  // The local file of entry index is now known: path is its final name (full path, in the
  // program's code page); the body is written under path".Get" until it is complete.
  // Called once per attempt, before the body arrives, and again after a title rename.
  void (*fileChosen)(int index, const char* path);
  // A wait for name resolution, connection, sending or receiving ran out: cancel a pending
  // host lookup (the run goes on).
  void (*timeoutNotice)();
  // A message box of the worker is about to appear: bring it to the front.
  void (*raiseErrorBox)();
  // Like messageBox, but with timeoutMs > 0 the box closes itself after that time as if
  // timeoutButton had been pressed (unattended questions). Null: messageBox is used.
  int (*timedMessageBox)(const char* text, const char* title, unsigned style, unsigned timeoutMs, int timeoutButton);
  // The run has ended (MSG_FETCH_ENDED): RunState.idle is 1 again. The worker's last call.
  void (*fetchEnded)();
};

// The table in use. Operations left null do nothing (messageBox then returns BUTTON_OK,
// addRow returns 1).
void setFrontEnd(const FrontEnd* table);
const FrontEnd& frontEnd();

int frontMessageBox(const char* text, const char* title, unsigned style);
int frontAddRow(int index, int selected);
void frontSetStatus(const char* text);
void frontLogOpened();
void frontLogUnavailable(const char* path);
void frontSetUriField(const char* text);
void frontRowBegun(int index);
void frontRowProgress(int index);
void frontRowSettled(int index);
void frontRowRenamed(int index);
void frontFileChosen(int index, const char* path);
void frontTimeoutNotice();
void frontRaiseErrorBox();
// timedMessageBox, else messageBox; without either the timeout button (or BUTTON_OK).
int frontTimedMessageBox(const char* text, const char* title, unsigned style, unsigned timeoutMs, int timeoutButton);
void frontFetchEnded();
