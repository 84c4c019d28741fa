// In-list drag and drop decisions: the drop source's verdict, bands and effects, and the
// two-pass move of the selected rows.
#include "ui/logic/drop_rules.h"

// Settles an in-list drag: when it ends, which effect applies and how the selected rows move.
// continueDrag keeps its state between calls in the caller's startButtons alone. dropMovePass
// reads and moves rows only through the caller's callbacks.
DragVerdict continueDrag(int& startButtons, int escapePressed, uint32_t keys) {
  if (startButtons == -1) {
    startButtons = static_cast<int>(keys & 3);
    return DRAG_GO_ON;
  }
  if (escapePressed || (keys & 3) == 3) {
    startButtons = -1;
    return DRAG_CANCEL;
  }
  if (keys & static_cast<uint32_t>(startButtons)) return DRAG_GO_ON;
  startButtons = -1;
  return DRAG_DROP;
}

int pointInDropRect(const DropRect& rect, int x, int y) {
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom ? 1 : 0;
}

// No outer bound is tested, so a point beyond an edge sets that edge's bit too, and a narrow rect
// can set opposite bits together.
int bandBits(const DropRect& rect, int edgeBand, int x, int y) {
  int bits = 0;
  if (x <= rect.left + edgeBand) bits |= BAND_LEFT;
  if (y <= rect.top + edgeBand) bits |= BAND_TOP;
  if (x >= rect.right - edgeBand) bits |= BAND_RIGHT;
  if (y >= rect.bottom - edgeBand) bits |= BAND_BOTTOM;
  return bits;
}

uint32_t chooseEffect(uint32_t keys, uint32_t allowed, int bands) {
  uint32_t effect;
  const uint32_t modifiers = keys & (KEY_SHIFT | KEY_CONTROL);
  if (modifiers == KEY_SHIFT)
    effect = allowed & EFFECT_MOVE;
  else if (modifiers == KEY_CONTROL)
    effect = allowed & EFFECT_COPY;
  else if (modifiers == (KEY_SHIFT | KEY_CONTROL))
    effect = allowed & EFFECT_LINK;
  else if (allowed & EFFECT_MOVE)
    effect = EFFECT_MOVE;
  else if (allowed & EFFECT_COPY)
    effect = EFFECT_COPY;
  else
    effect = allowed & EFFECT_LINK;
  if (bands != 0 && effect != EFFECT_NONE) effect |= EFFECT_SCROLL;
  return effect;
}

void dropMovePass(const DropMoveRows& rows, int count, int dropRow, int below) {
  if (!below) {
    // Walking upwards keeps the rows still to be tested at their indices, since a move shifts only
    // rows from i to d. With A and C selected in A B C D and dropRow 3, C stays at 2 and A goes to
    // 1: B A C D.
    int d = dropRow - 1;
    for (int n = 0, i = dropRow - 1; n < count; ++n, --i) {
      if (i < 0 || i >= count || !rows.isSelected(rows.context, i)) continue;
      if (rows.moveRow(rows.context, i, d)) --d;
    }
  } else {
    // Here the drop row itself slides down with each move, so d steps on only after a successful
    // one.
    int d = dropRow;
    for (int n = 0, i = dropRow + 1; n < count; ++n, ++i) {
      if (i < 0 || i >= count || !rows.isSelected(rows.context, i)) continue;
      if (rows.moveRow(rows.context, i, d)) ++d;
    }
  }
}
