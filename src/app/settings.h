// The persistent settings both front ends keep in the settings file: the log switches, the
// list's column widths, the save dialog's folder history and last folder, and the main
// window's rectangle. Read once at start-up, written all at once at closing: only the values
// this run changed, so that what was put into the file by hand meanwhile stays.
#pragma once
#include <cstddef>
#include <cstdint>
#include "config/fetch_options.h"

constexpr int kColumnCount = 4;
constexpr uint32_t kColumnWidthMin = 10;
constexpr uint32_t kColumnWidthMax = 2000;
constexpr int kRecentFoldersSize = 4096;

// The values besides the log switches (which live in diag/log.h's logSwitches).
struct PersistentSettings {
  uint32_t columnWidths[kColumnCount];                       // URI, Referer, Local folder, Result
  char recentFolders[kRecentFoldersSize];                    // '|'-separated folder history of the save dialog
  char lastFolder[kPathSize];                                // folder chosen last in the save dialog
  int32_t windowLeft, windowTop, windowRight, windowBottom;  // all 0 = where the dialog puts it
};

extern PersistentSettings persistentSettings;

// Back to the built-in defaults (widths 200, 20, 180, 80; empty folders; rectangle 0), and
// nothing read yet.
void resetPersistentSettings();

// Reads every setting from the settings file in use (fetchOptions.settingsFile, else
// "Korvane.ini" in the program folder), in the order Log All, Header, Progress, ApiError,
// Error; Column0 to Column3; Folder Recent, Last; Window Left, Top, Right, Bottom. Each value
// read defaults to what its target holds, so a missing key keeps it. With a log file named
// by /log: and no log switch on, All is turned on. Widths are clamped to 10..2000. The
// values as they are then (after the clamps and /log:) are kept as the ones read. Last,
// Fetch Sync (Yes by default) is read: No sets fetchOptions.noSync; it is never written.
void readSettings(PersistentSettings& settings);

// Writes the settings back in the same order: the log switches, the column widths up to
// the first one below 1 (that one and the later ones are not written), the two folders and,
// when writeWindowRect is set (the window is not minimized), the rectangle. After a
// readSettings, a value equal to the one read is written only where the file has no value
// for it: a key changed by hand during the run keeps the hand's value unless this run
// changed it too. Returns 1, or what writeProfileItems says went wrong (an IniWriteResult:
// a read-only file, a lock held elsewhere or not made); the caller reports it.
int writeSettings(const PersistentSettings& settings, int writeWindowRect);

// The settings file in use (fetchOptions.settingsFile, else "Korvane.ini" in the program
// folder), into out. 1, or 0 when there is none or it does not fit.
int settingsFilePath(char* out, size_t outSize);
