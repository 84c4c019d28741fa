// The clipboard watcher: the main window in the clipboard viewer chain, the 200 ms timer
// after each change, and the scan of the copied text (ui/logic/clipboard_scan.h). The window
// part's entry points are in ui/window_parts.h.
#pragma once
#include <windows.h>

#include "ui/logic/clipboard_scan.h"

// The save dialog the scan calls: saveAsDialog unless a test put a stand-in here.
extern SaveAsCall clipboardSaveAs;

// The watcher's state, for tests: the next viewer of the chain, watching on.
HWND clipboardNextViewer();
int clipboardWatching();
// Forgets the start tick, so that changes count at once (tests, instead of waiting 1 s).
void clipboardSkipStartDelay();
