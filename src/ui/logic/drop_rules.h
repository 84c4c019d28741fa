// The decisions of in-list drag and drop that need no window: the drop source's answer to
// the drag loop, the target's edge bands and drop effect, and the two passes that move the
// selected rows in front of the drop row.
#pragma once
#include <cstdint>

// Drop effects and key-state bits, with the system's values.
enum DropEffectBits : uint32_t {
  EFFECT_NONE = 0,
  EFFECT_COPY = 1,
  EFFECT_MOVE = 2,
  EFFECT_LINK = 4,
  EFFECT_SCROLL = 0x80000000u,
};
enum DragKeyBits : uint32_t {
  KEY_LBUTTON = 1,
  KEY_RBUTTON = 2,
  KEY_SHIFT = 4,
  KEY_CONTROL = 8,
};
// Edge band bits of a point inside the target rectangle.
enum DropBandBits : int {
  BAND_LEFT = 1,
  BAND_TOP = 2,
  BAND_RIGHT = 4,
  BAND_BOTTOM = 8,
};

// What the drop source tells the drag loop.
enum DragVerdict : int {
  DRAG_GO_ON = 0,
  DRAG_DROP = 1,
  DRAG_CANCEL = 2,
};

// QueryContinueDrag: the first call of a drag (startButtons -1) notes the buttons held
// (keys & 3) and goes on; later Escape or both buttons cancel, a starting button still held
// goes on, anything else drops. startButtons is -1 again once the drag ends.
DragVerdict continueDrag(int& startButtons, int escapePressed, uint32_t keys);

struct DropRect {
  int left, top, right, bottom;
};

// 1 when (x, y) lies inside rect, edges included.
int pointInDropRect(const DropRect& rect, int x, int y);
// Band bits of (x, y) for a rectangle with bands of edgeBand pixels along its edges.
int bandBits(const DropRect& rect, int edgeBand, int x, int y);
// The effect for the key state among the allowed ones: Shift alone MOVE, Control alone COPY,
// both LINK, neither the first allowed of MOVE, COPY, LINK; SCROLL added when bands is not 0
// and an effect remains.
uint32_t chooseEffect(uint32_t keys, uint32_t allowed, int bands);

// Row operations the move runs on, supplied by the caller (the list view and the UriList in
// the window, a plain array in tests).
struct DropMoveRows {
  void* context;
  int (*isSelected)(void* context, int row);
  // Moves row from to index to (the row is taken out first); 1 when it moved.
  int (*moveRow)(void* context, int from, int to);
};

// One pass of the move to the drop row over count indices: below == 0 takes the selected
// rows above dropRow, nearest first, to the places just in front of it; below != 0 the
// selected rows after it, in order, to dropRow and on. Both passes leave the selected rows
// in their order in front of the row that was at dropRow (a selected dropRow stays put).
void dropMovePass(const DropMoveRows& rows, int count, int dropRow, int below);
