// The list view's rows over the UriList: cell texts made on demand from the entries, the
// selection (the window state then updates the buttons), moves and delete (row and entry changed in one step),
// ignore, sort by column, the popup menu and Open.
#include "ui/list_view.h"


#include <algorithm>
#include <cstring>
#include <vector>

#include "app/engine.h"
#include "front/front.h"
#include "platform/files.h"
#include "text/credentials.h"
#include "text/text.h"
#include "ui/late_imports.h"
#include "ui/logic/save_as_rules.h"
#include "ui/resource_ids.h"
#include "ui/window_state.h"
#include "ui/window_text.h"

namespace {

constexpr unsigned kOkCancel = 0x01;  // MB_OKCANCEL

bool isSelected(int row) { return ListView_GetItemState(windowState.list, row, LVIS_SELECTED) & LVIS_SELECTED; }

void errorBox(const char* text, unsigned icon) { frontMessageBox(text, kErrorTitle, BOX_OK | icon); }

// Takes row `from` out and puts it back at row `to`, the entry with it. 1 when the entry moved.
int moveRow(int from, int to) {
  // Row, entry and chosenFiles slot have to leave and come back together. The row goes first: if
  // the list refuses, nothing else has changed yet. The path is copied beforehand because the
  // erase drops its slot.
  HWND list = windowState.list;
  std::string chosen = from < int(windowState.chosenFiles.size()) ? windowState.chosenFiles[from] : std::string();
  if (!ListView_DeleteItem(list, from)) {
    errorBox("リストからのURI削除に失敗しました!", BOX_ICON_QUESTION);
    return 0;
  }
  if (from < int(windowState.chosenFiles.size())) windowState.chosenFiles.erase(windowState.chosenFiles.begin() + from);
  // removeEntry leaves the removed entry in workingEntry(), and insertEntry below takes it from
  // there, so nothing in between may write to that buffer.
  if (!removeEntry(from, &workingEntry())) {
    errorBox("メモリからのURI削除に失敗しました!", BOX_ICON_QUESTION);
    insertRow(from, 1);  // the entry stayed: so does its row
    return 0;
  }
  int moved = 1;
  // The target index counts with the row already out: moving row 1 of A B C D to 2 gives A C B D.
  if (!insertEntry(workingEntry(), to, 1)) {
    errorBox("メモリの確保に失敗しました!", BOX_ICON_QUESTION);
    // The entry must not be lost: back where it came from (its room is still there).
    if (!insertEntry(workingEntry(), from, 1)) return 0;
    to = from;
    moved = 0;
  }
  if (!insertRow(to, 1)) {
    errorBox("URIをリストに追加できません!", BOX_ICON_QUESTION);
    return moved;
  }
  if (to < int(windowState.chosenFiles.size())) windowState.chosenFiles[to] = chosen;
  SetFocus(list);
  ListView_EnsureVisible(list, to, FALSE);
  return moved;
}

// first and second are the rows' lParam values, not their row numbers. sortByColumn sets them to
// indexes into the entry array before it sorts, and keeps the array locked and unchanged until the
// sort is done.
int compareProc(LPARAM first, LPARAM second, LPARAM entriesParam) {
  const UriEntry* entries = reinterpret_cast<const UriEntry*>(entriesParam);
  return compareEntries(entries[first], entries[second], windowState.sortKeys);
}

// What Open finds for an entry from its folder and its URI's last segment (or "<name>"): the
// file, or the folder alone when the entry names no file.
void savedFileOf(const UriEntry& entry, char* out, size_t size) {
  const char* segment = lastSegment(entry.uri);
  const size_t uriLength = std::strlen(entry.uri);
  // A URI that ends in <b.txt> gives the name b.txt, the text between the brackets; <> gives an
  // empty name. Without a closing bracket at the very end the whole last segment is the name.
  const char* open = findChar(segment, '<');
  char name[kUriSize];
  if (open && uriLength > 0 && entry.uri[uriLength - 1] == '>')
    copyTextN(name, sizeof name, open + 1, size_t(entry.uri + uriLength - 1 - (open + 1)));
  else
    copyText(name, sizeof name, segment);
  out[0] = '\0';
  const size_t folderLength = std::strlen(entry.saveFolder);
  if (folderLength) {
    copyText(out, size, entry.saveFolder);
    const char* last = findLastChar(entry.saveFolder, '\\');
    // No backslash is added for an empty name or after a folder that already ends in one. A test
    // of the last byte by itself would not do, since in code page 932 the second byte of a
    // character can be 0x5C too.
    if (name[0] && (!last || last != entry.saveFolder + folderLength - 1)) appendText(out, size, "\\");
  }
  appendText(out, size, name);
}

void openWithShell(HWND owner, const wchar_t* path) {
  lateShellOpen(owner, path);
}

}  // namespace

ShellOpenCall shellOpen = openWithShell;

void setUpColumns(HWND list, const uint32_t widths[4]) {
  static const char* const kHeaders[4] = {"URI", "Referer", "Local folder", "Result"};
  for (int column = 0; column < 4; ++column) {
    std::wstring header = widen(kHeaders[column]);
    LVCOLUMNW item{};
    item.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    item.fmt = LVCFMT_LEFT;
    item.cx = static_cast<int>(widths[column]);
    item.pszText = &header[0];
    item.iSubItem = column;
    SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&item));
  }
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_UNDERLINEHOT);
  SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | LVS_SHOWSELALWAYS);
}

int insertRow(int index, int selected) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | (selected ? LVIF_STATE : 0);
  item.iItem = index;
  // The list stores no text: it asks with LVN_GETDISPINFOW, which listNotify answers through
  // cellText. A changed entry therefore needs a repaint, not a new text.
  item.pszText = LPSTR_TEXTCALLBACKW;
  if (selected) {
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  }
  const int row = static_cast<int>(SendMessageW(windowState.list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (row < 0) return 0;
  auto& files = windowState.chosenFiles;
  // An empty slot for the row's file, filled later by rememberChosenFile, keeps chosenFiles
  // parallel to the rows. Its place is the row the list reports, because the list puts an index
  // past its end at the end.
  files.insert(files.begin() + std::min<size_t>(size_t(row), files.size()), std::string());
  return 1;
}

int focusedRow() { return ListView_GetNextItem(windowState.list, -1, LVNI_FOCUSED); }

int cellText(char* buffer, int row, int column, size_t size) {
  if (size == 0) return 0;
  if (row < 0 || row >= entryCount()) {
    buffer[0] = '\0';
    return 1;
  }
  UriEntry entry;
  if (!readEntry(row, entry)) return 0;
  switch (column) {
    // A password written into a URI is never shown.
    case 0:
      maskUriPasswords(entry.uri, buffer, size);
      break;
    case 1:
      maskUriPasswords(entry.referer, buffer, size);
      break;
    case 2:
      copyText(buffer, size, entry.saveFolder);
      break;
    case 3:
      resultText(entry.result, entry.httpStatus, buffer, size);
      break;
    default:
      buffer[0] = '\0';
  }
  return 1;
}

LRESULT listNotify(NMHDR* header) {
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
        char text[kUriSize];
        if (cellText(text, info->item.iItem, info->item.iSubItem, sizeof text)) {
          const std::wstring wide = widen(text);
          // cchTextMax counts the terminator: with 260, at most 259 characters are copied and
          // longer text is cut.
          const size_t n = std::min<size_t>(wide.size(), size_t(info->item.cchTextMax - 1));
          wmemcpy(info->item.pszText, wide.c_str(), n);
          info->item.pszText[n] = L'\0';
        }
      }
      return 0;
    }
    case LVN_COLUMNCLICK:
      sortByColumn(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
      return 0;
    case LVN_ITEMCHANGED:
      if (reinterpret_cast<NMLISTVIEW*>(header)->uChanged & LVIF_STATE) applyCommandStates();
      return 0;
    case NM_RCLICK: {
      POINT at;
      GetCursorPos(&at);
      showPopupMenu(at);
      return 0;
    }
  }
  return 0;
}

void moveSelected(int command) {
  // rememberChosenFile names an entry by its index, so the order must stand still while a run is
  // active.
  if (runActive()) return;
  const bool shift = GetKeyState(VK_SHIFT) < 0;  // tested now, whatever the captions show
  RowMoveKind kind = command == IDC_TOP      ? MOVE_TOP
                     : command == IDC_BOTTOM ? MOVE_BOTTOM
                     : command == IDC_UP     ? (shift ? MOVE_TOP : MOVE_UP)
                                             : (shift ? MOVE_BOTTOM : MOVE_DOWN);
  // The whole selection is read before the first move, since moveRow renumbers rows and selects
  // the one it puts back. The moves are carried out in the plan's order with no correction here,
  // so the from and to of each must already allow for those before it.
  std::vector<bool> selected(static_cast<size_t>(entryCount()));
  for (size_t i = 0; i < selected.size(); ++i) selected[i] = isSelected(int(i));
  for (const RowMove& move : planRowMoves(selected, kind)) moveRow(move.from, move.to);
  applyCommandStates();
}

void deleteSelected() {
  if (runActive()) return;
  // From the bottom up, so that a deletion does not renumber the rows still to be tested: with 1
  // and 3 selected, 3 goes first and 1 is still row 1.
  for (int i = entryCount() - 1; i >= 0; --i) {
    if (!isSelected(i)) continue;
    if (!ListView_DeleteItem(windowState.list, i)) {
      errorBox("リストからのURI削除に失敗しました!", BOX_ICON_QUESTION);
      continue;
    }
    if (i < int(windowState.chosenFiles.size())) windowState.chosenFiles.erase(windowState.chosenFiles.begin() + i);
    if (!removeEntry(i, nullptr)) {
      errorBox("メモリからのURI削除に失敗しました!", BOX_ICON_QUESTION);
      insertRow(i, 0);  // the entry stayed: so does its row
    }
  }
  applyCommandStates();
}

void toggleIgnore() {
  const int count = std::min(entryCount(), ListView_GetItemCount(windowState.list));
  for (int i = count - 1; i >= 0; --i)
    if (isSelected(i) && toggleIgnoreMark(i)) ListView_Update(windowState.list, i);
}

void sortByColumn(int column) {
  if (runActive() || column < 0 || column > 3) return;
  HWND list = windowState.list;
  UriEntry* entries = lockEntries();
  if (!entries) {
    errorBox("メモリのロックに失敗しました!", BOX_ICON_ERROR);
    return;
  }
  const int count = entryCount();
  std::vector<UriEntry> sorted;
  std::vector<std::string> files;
  // Memory is reserved before the sort keys change, so a failure here leaves keys, rows and
  // entries as they were. A return after lockEntries has succeeded must unlock first.
  try {
    sorted.reserve(size_t(count));
    files.reserve(size_t(count));
  } catch (...) {
    unlockEntries();
    return;
  }
  clickSortColumn(windowState.sortKeys, column);
  // Each row is tagged with its present index, which the sort carries along. insertRow sets no
  // lParam and moves make old tags stale, so the rows are numbered afresh for every sort.
  bool tagged = true;
  for (int row = 0; row < count && tagged; ++row) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = row;
    tagged = SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0;
  }
  if (tagged) {
    ListView_SortItems(list, compareProc, reinterpret_cast<LPARAM>(entries));
    // Read back in the new order, the tags say which old entry each row now stands for: tags 2, 0,
    // 1 make the new array entries[2], entries[0], entries[1], and the files follow the same
    // order.
    for (int row = 0; row < count; ++row) {
      LVITEMW item{};
      item.mask = LVIF_PARAM;
      item.iItem = row;
      if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || item.lParam < 0 ||
          item.lParam >= count)
        break;
      sorted.push_back(entries[item.lParam]);
      files.push_back(size_t(item.lParam) < windowState.chosenFiles.size() ? windowState.chosenFiles[item.lParam] : "");
    }
    // The array is overwritten only when every row gave a valid tag, as a partial result would
    // lose entries. The byte copy needs UriEntry to stay trivially copyable.
    if (int(sorted.size()) == count) {
      std::memcpy(static_cast<void*>(entries), sorted.data(), sizeof(UriEntry) * size_t(count));
      windowState.chosenFiles = std::move(files);
    }
  }
  unlockEntries();
  InvalidateRect(list, nullptr, FALSE);
}

void showPopupMenu(POINT at) {
  // The lookup comes first because its result tells applyCommandStates whether there is something
  // to open. Without TPM_RETURNCMD the chosen command reaches the window as WM_COMMAND.
  char path[kPathSize];
  applyCommandStates(focusedSavedFile(path, sizeof path) != 0);
  TrackPopupMenu(GetSubMenu(windowState.popupMenu, 0), TPM_CENTERALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0,
                 windowState.window, nullptr);
}

int focusedSavedFile(char* out, size_t size) {
  HWND list = windowState.list;
  const int rows = ListView_GetItemCount(list);
  for (int row = 0; row < rows; ++row) {
    const UINT state = ListView_GetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED);
    if ((state & (LVIS_SELECTED | LVIS_FOCUSED)) != (LVIS_SELECTED | LVIS_FOCUSED)) continue;
    // The file the worker wrote, when known; else the name the entry gives.
    if (size_t(row) < windowState.chosenFiles.size()) {
      const std::string& chosen = windowState.chosenFiles[row];
      if (!chosen.empty() && fileExists(chosen.c_str()) && copyText(out, size, chosen.c_str())) return 1;
    }
    UriEntry entry;
    if (!readEntry(row, entry)) continue;
    // Room for a folder of kPathSize - 1 bytes, a backslash, a name of kUriSize - 1 bytes and the
    // terminator.
    char path[kPathSize + kUriSize];
    savedFileOf(entry, path, sizeof path);
    if (path[0] && fileExists(path) && copyText(out, size, path)) return 1;
  }
  return 0;
}

void openFocusedFile() {
  char path[kPathSize];
  if (!focusedSavedFile(path, sizeof path)) return;
  char question[kPathSize + 32];
  formatText(question, sizeof question, "%s\nを開きます.", path);
  if (frontMessageBox(question, "Korvane", kOkCancel | BOX_ICON_INFORMATION) != BUTTON_OK) return;
  shellOpen(windowState.window, widen(path).c_str());
}

void rememberChosenFile(int index, const char* path) {
  if (index >= 0 && size_t(index) < windowState.chosenFiles.size()) windowState.chosenFiles[size_t(index)] = path;
}

// moveSelected tests runActive() itself; callers of this one must make sure beforehand that no run
// is active.
int moveListRow(int from, int to) { return moveRow(from, to); }
