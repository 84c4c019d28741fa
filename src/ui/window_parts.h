// The main window's parts that the clipboard watcher, drag and drop, the cell tooltip and the
// save-as dialog add. The main window and the list view call these at their places; each
// part implements its functions in its own file (clipboard.cpp, drag_drop.cpp, tooltips.cpp,
// save_dialog.cpp).
#pragma once
#include <windows.h>
#include <commctrl.h>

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

// Drag and drop of rows inside the list.
// Initialisation, attended mode only: start OLE, register the private format and the drop target.
void startDragDrop(HWND window);
// Closing: revoke the drop target and stop OLE if they were started.
void stopDragDrop(HWND window);
// LVN_BEGINDRAG / LVN_BEGINRDRAG from the list view (only offered while no fetch runs).
void beginListDrag(HWND window, const NMLISTVIEW& item);
// Command 5000: move the selection to the drop row (below: lParam 1, above: 0).
void moveToDropRow(HWND window, int below);

// The cell tooltip over the list view.
// Initialisation step 2: the tooltip with one tool, the list view.
void createCellTooltip(HWND window, HWND list);
// The window's destruction: the tooltip, its pop-up and its brush are freed.
void destroyCellTooltip();
// A drag of rows: held 1 (it begins) pops the cell tip and shows none; held 0 (it ended)
// shows none until the pointer reaches another cell.
void holdCellTips(int held);
// LVN_HOTTRACK: the row and column under the mouse (-1 for none).
void listHotTrack(HWND window, int row, int column);
// WM_NOTIFY from the tooltip window; 1 when it was the tooltip's, its result in result.
int tooltipNotify(HWND window, NMHDR* header, LRESULT& result);
// WM_CTLCOLOREDIT handed to the tooltip part; its result is returned (0: not handled).
INT_PTR tooltipColorEdit(HWND window, WPARAM wParam, LPARAM lParam);

// NM_DBLCLK on the list: the save-as dialog for the focused entry.
void editFocusedEntry(HWND window);
