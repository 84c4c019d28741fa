// The save-as dialog: the system's explorer-style save dialog with child template 102 and a
// hook, for one URI in clipboard mode (with Save all and Cancel all) or for a list entry.
#pragma once
#include <windows.h>

// Runs the dialog for the URI in workingEntry().uri: lastSegment S, the proposed name N
// (kUriSize bytes, in and out; may be empty), mode (SaveAsMode) and the rename flag F (in and
// out). On OK and Save all workingEntry().saveFolder holds the chosen folder (as does
// persistentSettings.lastFolder), workingEntry().referer the Referer to send (empty when box
// 4001 was off), N the name to write and F the rename flag. Returns a SaveAsAnswer: -1 Cancel
// all, 0 Cancel (also when the dialog cannot be shown), 1 OK, 2 Save all.
int saveAsDialog(const char* lastSegment, char* name, int mode, int* rename);

// 1 while a save dialog is open (the clipboard watcher then takes no new text).
int saveDialogOpen();

// The dialog window while it is open (the system dialog, parent of the template), else null.
// For tests, which answer it like a user.
HWND openSaveDialog();

// NM_DBLCLK on the list: the save-as dialog for the focused entry.
void editFocusedEntry(HWND window);
