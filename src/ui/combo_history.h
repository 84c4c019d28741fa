// The save dialog's two history combo boxes (Referer 4000, recent folders 4002) and their
// '|'-separated history texts; the decisions are in ui/logic/combo_history_text.h.
#pragma once
#include <windows.h>

#include <cstddef>

// Empties the box, adds the items of history in order (duplicates are cut out of history in
// place) and selects item selectIndex when it is 0 or more.
void loadComboHistory(HWND dialog, int comboId, char* history, int selectIndex);

// Puts item at the top of the box (remove 0) or takes it out (remove nonzero), rebuilds
// history (maxLen bytes) from the box's items and sets the box's selection. Nonzero when the
// box changed.
int saveComboHistory(HWND dialog, int comboId, int remove, const char* item, char* history, size_t maxLen);
