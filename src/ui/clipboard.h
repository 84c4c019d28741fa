// The clipboard watcher: the main window in the clipboard viewer chain, the 200 ms timer
// after each change, and the scan of the copied text (ui/logic/clipboard_scan.h). The window
// part's entry points are at the end.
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

// Clipboard watching (box 1007).
// Initialisation, attended mode only: watching on and box 1007 checked, the tick count
// noted, the window joins the clipboard viewer chain.
void startClipboardWatch(HWND window);
// Closing, attended mode only (after the list is written back): leave the viewer chain.
void stopClipboardWatch(HWND window);
// Command 1007: the watching flag follows the box's checked state.
void setClipboardWatching(HWND window, int on);
// WM_TIMER, WM_DRAWCLIPBOARD and WM_CHANGECBCHAIN; 1 when the message was handled, its
// result in result.
int clipboardMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
