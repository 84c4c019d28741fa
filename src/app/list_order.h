// The order of the list's entries as the list view changes it, without any window: the moves
// of the selected rows (up, down, to the top, to the bottom), the sort keys and the comparison
// of two entries by them, and the fit of a stored window rectangle onto the desktop.
#pragma once
#include <vector>

#include "urilist/uri_entry.h"

enum RowMoveKind { MOVE_UP, MOVE_DOWN, MOVE_TOP, MOVE_BOTTOM };

// One step: the row at `from` is taken out and put back so that it becomes row `to`.
struct RowMove {
  int from;
  int to;
};

// The steps that move the selected rows (selected[i] for row i), in the order they are made;
// selected rows keep their relative order. Up moves each selected row one up unless the row
// above is selected (so a block at the top stays), Down the same downwards; Top and Bottom
// gather them at that end. Rows that stay where they are still get their step (from == to).
//   {0,1,0,1,0} MOVE_UP     -> (1,0) (3,2)          order 2 1 4 3 5
//   {0,1,0,1,0} MOVE_BOTTOM -> (3,4) (1,3)          order 1 3 5 2 4
//   {1,1,0,0,0} MOVE_DOWN   -> (1,2) (0,1)          order 3 1 2 4 5
std::vector<RowMove> planRowMoves(const std::vector<bool>& selected, RowMoveKind kind);

// The sort keys: four signed column numbers plus one (1 URI, 2 Referer, 3 Local folder,
// 4 Result), the sign the direction, the first the most significant; initially 1, 2, 3, 4.
// A click on column c flips the sign of its key and moves it to the front.
//   {1,2,3,4} click 0 -> {-1,2,3,4}   click 0 -> {1,2,3,4}   click 3 -> {-4,1,2,3}
void clickSortColumn(int keys[4], int column);
// Negative, 0 or positive as a sorts before, with or after b by the keys: the text columns
// compared without regard to case (multibyte-aware), the result by its number.
int compareEntries(const UriEntry& a, const UriEntry& b, const int keys[4]);

// A screen rectangle shifted onto a desktop that starts at 0, 0: a left edge below 0 moves
// right to 0; then a right edge beyond the desktop moves left to it, the left edge not going
// below 0 (a rectangle wider than the desktop is cut to its width). The same for top and bottom.
struct ScreenRect {
  int left, top, right, bottom;
};
ScreenRect fitOntoDesktop(ScreenRect r, int desktopRight, int desktopBottom);
