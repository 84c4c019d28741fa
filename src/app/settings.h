// The persistent settings both front ends keep in the settings file: the log switches, the
// list's column widths, the save dialog's folder history and last folder, and the main
// window's rectangle. Read once at start-up, written all at once at closing.
#pragma once
#include <cstdint>
#include "config/fetch_options.h"

constexpr int kColumnCount = 4;
constexpr uint32_t kColumnWidthMin = 10;
constexpr uint32_t kColumnWidthMax = 2000;
constexpr int kRecentFoldersSize = 4096;

// The values besides the log switches (which live in diag/log.h's logSwitches).
struct PersistentSettings {
  uint32_t columnWidths[kColumnCount];  // URI, Referer, Local folder, Result
  char recentFolders[kRecentFoldersSize];  // '|'-separated folder history of the save dialog
  char lastFolder[kPathSize];              // folder chosen last in the save dialog
  int32_t windowLeft, windowTop, windowRight, windowBottom;  // all 0 = where the dialog puts it
};

extern PersistentSettings persistentSettings;

// Back to the built-in defaults (widths 200, 20, 180, 80; empty folders; rectangle 0).
void resetPersistentSettings();

// Reads every setting from the settings file in use (fetchOptions.settingsFile, else
// "Korvane.ini" in the program folder), in the order Log All, Header, Progress, ApiError,
// Error; Column0 to Column3; Folder Recent, Last; Window Left, Top, Right, Bottom. Each value
// read defaults to what its target holds, so a missing key keeps it. With a log file named
// by /log: and no log switch on, All is turned on. Widths are clamped to 10..2000.
void readSettings(PersistentSettings& settings);

// Writes every setting back in the same order: the log switches, the column widths up to
// the first one below 1 (that one and the later ones are not written), the two folders and,
// when writeWindowRect is set (the window is not minimized), the rectangle. Write failures
// are not reported.
void writeSettings(const PersistentSettings& settings, int writeWindowRect);
