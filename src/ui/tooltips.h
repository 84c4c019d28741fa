// Cell tips: the system tooltip control says when a tip is due; the tip itself is a
// borderless pop-up edit of our own, sized to the text, light yellow, kept on the screen and
// off the pointer. Written for any number of tools on one dialog; the main window has one,
// the list view. Its entry points for the main window are at the end.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

// One tool. kind 0: a window found by control id (rect.left may name an inner window that
// gets the same tip); kind 1: a control id with a rectangle in the owner's client
// coordinates (left 0: the control's own rectangle). Other kinds are skipped.
struct TooltipRow {
  int32_t kind;
  int32_t controlId;
  RECT rect;
  const char* text;  // the tip text (code page 932); may change at any time
  HWND window;       // kind 0: the tool window found at creation
  HWND subWindow;    // kind 0: the inner window found at creation
};

struct TooltipSet {
  HINSTANCE instance;
  HWND owner;
  HWND tooltip;     // the system tooltip window
  HWND popup;       // the pop-up edit shown now, or null
  HFONT font;       // the owner's font
  HBRUSH brush;     // the caller's background brush, or null
  HBRUSH ownBrush;  // light yellow, made when the caller gave none
  TooltipRow* rows;
  int count;
  int maxLineWidth;  // greatest line width in pixels
};

// Makes the tooltip with one tool per row. Null when an argument is missing, the tooltip
// window cannot be made or a tool cannot be added.
TooltipSet* createTooltips(TooltipRow* rows, int count, HWND owner, HBRUSH brush, int maxLineWidth);
// Frees the set: the tooltip and pop-up windows and the brush it made (not the caller's).
void destroyTooltips(TooltipSet* set);
// A notification from the set's tooltip window: TTN_SHOW shows the pop-up, TTN_POP removes
// it. 1, or 0 when no tip can be shown.
int tooltipNotify(TooltipSet* set, const NMHDR* header);
// WM_CTLCOLOREDIT: the brush for the pop-up edit (its text drawn transparent), 0 for others.
HBRUSH tooltipColor(TooltipSet* set, HDC dc, HWND control);
// InitCommonControlsEx looked up in comctl32.dll at run time. 1, or 0 when it is missing.
int initCommonControls(DWORD classes);

// The main window's set (null when it could not be made) and its tip text buffer, for tests.
TooltipSet* cellTooltips();
const char* cellTipText();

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
