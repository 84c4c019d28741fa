// Combo box histories: the box's items are read into a list, the history rules decide, and
// the same edit is made to the box.
#include "ui/combo_history.h"

#include <string>
#include <vector>

#include "ui/logic/combo_history_text.h"
#include "ui/window_text.h"

namespace {

// The box's items in code page 932. An item that cannot be read, or is too long, keeps its
// place as an over-long text, which the rebuild skips.
std::vector<std::string> boxItems(HWND box) {
  std::vector<std::string> items;
  const int count = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, i, 0);
    std::string item(kHistoryItemMax + 1, '?');
    if (length != CB_ERR && length <= LRESULT(kHistoryItemMax)) {
      std::vector<wchar_t> wide(static_cast<size_t>(length) + 1, L'\0');
      char bytes[kHistoryItemMax * 2 + 2];
      if (SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(wide.data())) != CB_ERR &&
          narrow(wide.data(), bytes, sizeof bytes))
        item = bytes;
    }
    items.push_back(item);
  }
  return items;
}

}  // namespace

void loadComboHistory(HWND dialog, int comboId, char* history, int selectIndex) {
  HWND box = GetDlgItem(dialog, comboId);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  if (!history || !history[0]) return;
  for (const std::string& item : takeHistoryItems(history))
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item.c_str()).c_str()));
  if (selectIndex >= 0) SendMessageW(box, CB_SETCURSEL, selectIndex, 0);
}

int saveComboHistory(HWND dialog, int comboId, int remove, const char* item, char* history, size_t maxLen) {
  HWND box = GetDlgItem(dialog, comboId);
  std::vector<std::string> items = boxItems(box);
  const ComboSaveEdit edit = planComboSave(items, remove, item);
  if (edit.deleteIndex >= 0) SendMessageW(box, CB_DELETESTRING, edit.deleteIndex, 0);
  if (edit.insertTop) SendMessageW(box, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
  buildHistoryText(items, history, maxLen);
  SendMessageW(box, CB_SETCURSEL, edit.selectIndex, 0);
  return edit.result;
}
