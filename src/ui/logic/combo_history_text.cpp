// History texts of the save dialog's combo boxes: reading with the duplicate removal in place,
// the top-of-box edit and the rebuild with doubled '|'.
#include "ui/logic/combo_history_text.h"

#include <cstring>

#include "text/text.h"

std::vector<std::string> takeHistoryItems(char* history, CodePage cp) {
  std::vector<std::string> items;
  if (!history) return items;
  size_t pos = 0;
  while (history[pos] != '\0') {
    const size_t start = pos;
    std::string item;
    // Collect up to the next single '|'; a pair stands for one '|' in the item.
    while (history[pos] != '\0') {
      if (history[pos] == '|') {
        if (history[pos + 1] == '|') {
          item += '|';
          pos += 2;
          continue;
        }
        break;
      }
      const size_t len = charLength(history + pos, cp);
      item.append(history + pos, len);
      pos += len;
    }
    const size_t end = pos;  // at the separating '|' or the terminator
    if (history[pos] == '|') ++pos;
    if (item.empty() || item.size() > kHistoryItemMax) continue;
    if (findHistoryItem(items, item.c_str(), cp) < 0) {
      items.push_back(item);
      continue;
    }
    // A duplicate: cut it out with one separator and go on at its place.
    if (history[end] == '|') {
      std::memmove(history + start, history + end + 1, std::strlen(history + end + 1) + 1);
      pos = start;
    } else {
      history[start > 0 ? start - 1 : 0] = '\0';
      pos = start > 0 ? start - 1 : 0;
    }
  }
  return items;
}

int findHistoryItem(const std::vector<std::string>& items, const char* item, CodePage cp) {
  for (size_t i = 0; i < items.size(); ++i)
    if (compareNoCase(items[i].c_str(), item, cp) == 0) return static_cast<int>(i);
  return -1;
}

ComboSaveEdit planComboSave(std::vector<std::string>& items, int remove, const char* item, CodePage cp) {
  ComboSaveEdit edit{-1, 0, 0, 0};
  if (!item) return edit;
  int s = findHistoryItem(items, item, cp);
  if (s >= 0 && (remove != 0 || s > 0)) {
    edit.deleteIndex = s;
    items.erase(items.begin() + s);
    if (remove != 0) edit.result = remove;
  }
  if (remove == 0 && s != 0) {
    edit.insertTop = 1;
    items.insert(items.begin(), std::string(item));
    edit.result = 1;
    s = 0;
  }
  edit.selectIndex = s;
  return edit;
}

void buildHistoryText(const std::vector<std::string>& items, char* history, size_t maxLen, CodePage cp) {
  if (maxLen == 0) return;
  size_t length = 0;
  history[0] = '\0';
  for (const std::string& item : items) {
    if (item.size() > kHistoryItemMax) continue;
    // Double every '|' that is a character of its own (0x7C is also a trail byte in 932).
    std::string doubled;
    for (size_t i = 0; i < item.size();) {
      const size_t len = charLength(item.c_str() + i, cp);
      doubled.append(item, i, len);
      if (len == 1 && item[i] == '|') doubled += '|';
      i += len;
    }
    if (doubled.size() > kHistoryItemMax) continue;
    if (length + doubled.size() + 2 > maxLen) break;  // the item and its '|' within maxLen - 1
    std::memcpy(history + length, doubled.data(), doubled.size());
    length += doubled.size();
    history[length++] = '|';
    history[length] = '\0';
  }
  if (length > 0 && history[length - 1] == '|') history[length - 1] = '\0';
}
