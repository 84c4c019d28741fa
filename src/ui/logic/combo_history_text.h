// The '|'-separated history texts behind the save dialog's combo boxes (Referer and recent
// folders) and the edits a box goes through, apart from the box itself: the window code reads
// the box's items, lets these functions decide, and applies the same edits to the box.
#pragma once
#include <cstddef>
#include <string>
#include <vector>
#include "platform/codepage.h"

// Longest item a box or a history text holds, before and after doubling its '|'.
constexpr size_t kHistoryItemMax = 1023;

// The items of a history text in order ("a|b" -> a, b; "x||y" -> x|y). An item that equals an
// earlier one (ASCII letter case ignored, as the box's exact search does) is a duplicate: it is
// cut out of history in place together with one separating '|' ("a|b|A" becomes "a|b").
// Items longer than kHistoryItemMax are not taken but stay in the text; empty items are skipped.
std::vector<std::string> takeHistoryItems(char* history, CodePage cp = kProgramCodePage);

// Index of the box item equal to item (letter case ignored), or -1.
int findHistoryItem(const std::vector<std::string>& items, const char* item, CodePage cp = kProgramCodePage);

// What saving one value does to a box, as the window applies it.
struct ComboSaveEdit {
  int deleteIndex;  // item to delete first, -1 none
  int insertTop;    // 1: insert the value at index 0 afterwards
  int selectIndex;  // item to select at the end, -1 none
  int result;       // nonzero when the box changed
};

// Puts item at the top of items (remove == 0) or takes it out (remove != 0) and says how the
// box changes: a value already at the top changes nothing (result 0); one lower down moves up
// (result 1); a new one is inserted (result 1); a removed one gives result remove. With item
// null nothing changes and item 0 is selected. items is left as the box will be.
ComboSaveEdit planComboSave(std::vector<std::string>& items, int remove, const char* item,
                            CodePage cp = kProgramCodePage);

// Rebuilds the history text from the box's items into history (maxLen bytes, terminator
// included; 0 writes nothing): '|' doubled inside items, items joined by '|'. Items of 1024
// characters or more (also after doubling) are skipped; at the first item that no longer fits
// within maxLen - 1 characters the text ends, the later items stay in the box only.
void buildHistoryText(const std::vector<std::string>& items, char* history, size_t maxLen,
                      CodePage cp = kProgramCodePage);
