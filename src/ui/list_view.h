// The list view (control 3000): one row per UriList entry in list order, every cell text
// asked for when painted; moves, delete, ignore, sort, the popup menu and Open.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstdint>

// Inserts the four columns with the given widths and sets the extended styles.
void setUpColumns(HWND list, const uint32_t widths[4]);
// Inserts a row for entry index with its text on demand; selected also focuses it. 1 or 0.
int insertRow(int index, int selected);
// The first focused row, or -1.
int focusedRow();
// The text of a cell into buffer (size bytes, code page 932): empty beyond the list's entries.
// 0, with the buffer unchanged, when the list cannot be pinned.
int cellText(char* buffer, int row, int column, size_t size);
// WM_NOTIFY from the list view; its result.
LRESULT listNotify(NMHDR* header);

// Commands 2000, 2001, 5001, 5002 (the Shift key tested now) and 2002.
void moveSelected(int command);
// Takes row from out and puts it back, selected and focused, at row to, the entry with it
// (the drag's move to the drop row). 1 when the entry moved.
int moveListRow(int from, int to);
void deleteSelected();
// Command 2003: toggles the ignore mark of the selected rows (also while fetching).
void toggleIgnore();
// LVN_COLUMNCLICK on column (while no fetch runs): the sort keys, then the rows and the list.
void sortByColumn(int column);
// The popup menu at the screen point.
void showPopupMenu(POINT at);
// What Open opens for the focused entry into out: the file the worker wrote, else the file
// its name gives, or its save folder when it names no file (a folder's URI, an empty "<>"
// marker whose final name is not known). 1 when that exists.
int focusedSavedFile(char* out, size_t size);
// Command 40005: asks, then opens the file or folder with the shell's default action.
void openFocusedFile();
// The shell's open of a path (ShellExecuteW's default action, shown normally, owned by the
// window). Tests put a recorder here.
using ShellOpenCall = void (*)(HWND owner, const wchar_t* path);
extern ShellOpenCall shellOpen;
// The worker chose the local file of entry index.
void rememberChosenFile(int index, const char* path);
