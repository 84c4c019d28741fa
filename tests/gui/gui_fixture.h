// The fixture of the window tests: a fresh folder as the current folder, the process-wide
// state reset, and the real main window created from a command text in this process, driven
// by messages and read back (controls, menu states, row texts). Message boxes of the window
// are recorded and answered instead of shown, except the timed box.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the main window with the command text (code page 932), a settings file of the
  // test's own added as /i:.
  HWND open(const std::string& commandText);
  // Writes a list file of the lines (CR LF ended) into the test folder; its name.
  std::string writeList(const std::string& name, const std::vector<std::string>& lines);
  // Opens the window on a list of the URIs (as /f:), with more options when given.
  HWND openWithUris(const std::vector<std::string>& uris, const std::string& options = "");

  // The window's own message boxes (real ones, for a picture) instead of the recorder, or back.
  static void showRealBoxes(bool real);
  // Handles the thread's messages for ms milliseconds (for a picture that is to show a
  // moment of a run; tests wait with pumpUntil).
  static void pump(int ms);
  // Handles the messages queued now, and those they queue, until none is left.
  static void pumpPending();
  // Handles messages until done() holds or timeoutMs ran out; true when it holds.
  static bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);

  // A command as a click of its button (lParam the button) or, with fromMenu, as a popup
  // menu item (lParam 0).
  void command(int id, bool fromMenu = false);
  // WM_NOTIFY as the list view sends it.
  LRESULT notify(UINT code, int item = -1, int subItem = 0);
  void selectRows(const std::vector<int>& rows);
  // Sends WM_CLOSE; true when the window is gone afterwards.
  bool closeWindow();

  bool buttonEnabled(int id) const { return IsWindowEnabled(GetDlgItem(window, id)) != 0; }
  bool menuEnabled(int id) const;
  // The text of a cell as the list view shows it, in code page 932.
  std::string rowText(int row, int column) const;
  // Column 0 of every row, and the URIs of the list's entries, in order.
  std::vector<std::string> rowUris() const;
  std::vector<std::string> entryUris() const;
  int rowCount() const;
  void setResult(int index, int result, int status = 0);
  std::string controlText(int id) const;

  // The state of the command buttons and their menu items: Start, Stop, Up, Down, Delete,
  // Ignore, View log, as a string of '1' (enabled) and '0'; each button must agree with its
  // menu item (5001 and 5002 with Up and Down), else the mismatch is reported as 'x'.
  std::string commandStates() const;

 public:
  std::string folder;
  std::string settingsFile;
  HWND window = nullptr;
  std::vector<std::string> boxes;  // "title|text" of every box the window showed
  int boxAnswer = 7;               // what every recorded box returns (No)
};

// Copies the window's rectangle from the screen into a 24-bit BMP file (tests/gui/run makes
// PNG files of them). False when file is empty or the file cannot be written.
bool captureWindow(HWND window, const std::string& file);
// The BMP file for a picture named name in the folder KORVANE_GUI_SHOTS names; empty without it.
std::string shotFile(const char* name);
