// The tooltip set: the tools and their keys, the pop-up edit measured with its font and
// placed by ui/logic/tip_layout.h, its colours; and the main window's cell tip over the
// list view, refilled from the cell under the mouse before each tip.
#include "ui/tooltips.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ui/list_view.h"
#include "ui/logic/tip_layout.h"
#include "ui/resource_ids.h"
#include "ui/timed_box.h"
#include "ui/window_text.h"

namespace {

constexpr size_t kCellTipSize = 2436;
constexpr COLORREF kTipYellow = 0xE1FFFF;  // red 255, green 255, blue 225

// The tool key of row index: the owner's handle and the row, so the tip is found again.
std::wstring toolKey(HWND owner, int index) {
  char key[32];
  std::snprintf(key, sizeof key, "%08lX-%d", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(owner)), index);
  return widen(key);
}

bool addTool(TooltipSet& set, UINT flags, UINT_PTR id, const RECT* rect, const std::wstring& key) {
  TTTOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V1_SIZE;
  info.uFlags = flags;
  info.hwnd = set.owner;
  info.uId = id;
  if (rect) info.rect = *rect;
  info.hinst = set.instance;
  info.lpszText = const_cast<wchar_t*>(key.c_str());
  return SendMessageW(set.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)) != 0;
}

void destroyPopup(TooltipSet& set) {
  if (set.popup) DestroyWindow(set.popup);
  set.popup = nullptr;
}

struct Measure {
  HDC dc;
};
void measureCharacter(void* context, const char* text, size_t length, int* width, int* height) {
  const std::wstring wide = widen(std::string(text, length).c_str());
  SIZE size{0, 0};
  if (!wide.empty()) GetTextExtentPoint32W(static_cast<Measure*>(context)->dc, wide.c_str(), int(wide.size()), &size);
  *width = size.cx;
  *height = size.cy;
}

// The main window's one tool: the list view, with the cell text under the mouse.
struct CellTip {
  TooltipSet* set;
  TooltipRow row;
  char text[kCellTipSize];
  int hotRow = -1, hotColumn = -1;
  int held = 0;  // 1 during a drag, 2 after it until the pointer reaches another cell
};
CellTip cell;

// The cell under the pointer, told to listHotTrack whenever it changes. The list view's own
// LVN_HOTTRACK does the same where the list view sends it (Wine's does not).
LRESULT CALLBACK trackCells(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_MOUSEMOVE) {
    LVHITTESTINFO hit{};
    hit.pt = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const int row = static_cast<int>(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (row != cell.hotRow || (row >= 0 && hit.iSubItem != cell.hotColumn))
      listHotTrack(GetParent(list), row, row >= 0 ? hit.iSubItem : -1);
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

}  // namespace

int initCommonControls(DWORD classes) {
  HMODULE library = LoadLibraryW(L"comctl32.dll");
  if (!library) return 0;
  using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = reinterpret_cast<InitEx>(reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
  if (!init) return 0;
  INITCOMMONCONTROLSEX settings{8, classes};
  return init(&settings) ? 1 : 0;
}

TooltipSet* createTooltips(TooltipRow* rows, int count, HWND owner, HBRUSH brush, int maxLineWidth) {
  if (!rows || count <= 0 || !owner) return nullptr;
  auto* set = new (std::nothrow) TooltipSet{};
  if (!set) return nullptr;
  InitCommonControls();
  initCommonControls(0xFF);
  set->rows = rows;
  set->count = count;
  set->owner = owner;
  set->brush = brush;
  if (!brush) set->ownBrush = CreateSolidBrush(kTipYellow);
  set->instance = GetModuleHandleW(nullptr);
  set->font = reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0));
  set->maxLineWidth = maxLineWidth;
  set->tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, owner, nullptr, set->instance, nullptr);
  bool failed = set->tooltip == nullptr;
  for (int i = 0; !failed && i < count; ++i) {
    TooltipRow& row = rows[i];
    const std::wstring key = toolKey(owner, i);
    if (row.kind == 0) {
      row.window = findDescendant(owner, nullptr, nullptr, row.controlId, 0, 0, 0, 0);
      failed = !row.window ||
               !addTool(*set, TTF_IDISHWND | TTF_SUBCLASS, reinterpret_cast<UINT_PTR>(row.window), nullptr, key);
      if (!failed && row.rect.left) {
        row.subWindow = findDescendant(row.window, nullptr, nullptr, row.rect.left, 0, 0, 0, 0);
        failed = !row.subWindow ||
                 !addTool(*set, TTF_IDISHWND | TTF_SUBCLASS, reinterpret_cast<UINT_PTR>(row.subWindow), nullptr, key);
      }
    } else if (row.kind == 1) {
      RECT rect = row.rect;
      if (rect.left == 0) {
        HWND control = GetDlgItem(owner, row.controlId);
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&rect), 2);
      }
      failed = !addTool(*set, TTF_SUBCLASS, UINT_PTR(row.controlId), &rect, key);
    }
  }
  if (failed) {
    destroyTooltips(set);
    return nullptr;
  }
  return set;
}

void destroyTooltips(TooltipSet* set) {
  if (!set) return;
  destroyPopup(*set);
  if (set->tooltip) DestroyWindow(set->tooltip);
  if (set->ownBrush) DeleteObject(set->ownBrush);
  delete set;
}

int tooltipNotify(TooltipSet* set, const NMHDR* header) {
  if (!set || !header) return 0;
  if (header->code == TTN_POP) {
    destroyPopup(*set);
    return 1;
  }
  if (header->code != TTN_SHOW) return 1;
  destroyPopup(*set);
  // The row whose tool is shown.
  const UINT_PTR shown = header->idFrom;
  const TooltipRow* row = nullptr;
  for (int i = 0; i < set->count && !row; ++i) {
    const TooltipRow& r = set->rows[i];
    const UINT_PTR id = r.kind == 0 ? reinterpret_cast<UINT_PTR>(r.window) : UINT_PTR(r.controlId);
    if (id == shown || (r.subWindow && reinterpret_cast<UINT_PTR>(r.subWindow) == shown)) row = &r;
  }
  if (!row) return 0;
  // The system's tip window stays, shrunk to nothing where it was to appear; ours shows there.
  HWND tip = header->hwndFrom;
  RECT tipRect;
  GetWindowRect(tip, &tipRect);
  POINT pointer;
  GetCursorPos(&pointer);
  int left = tipRect.left, top = tipRect.top;
  if (!IsWindowVisible(tip)) {
    // Not placed yet: just below the pointer, as the system places it.
    left = pointer.x;
    top = pointer.y + GetSystemMetrics(SM_CYCURSOR) / 2 + 4;
  }
  SetWindowPos(tip, nullptr, left, top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
  if (!row->text || !row->text[0]) return 1;
  set->popup = CreateWindowExW(0, L"Edit", L"", WS_POPUP | WS_BORDER | ES_MULTILINE, left, top, 0, 0, set->owner,
                               nullptr, set->instance, nullptr);
  if (!set->popup) return 0;
  SendMessageW(set->popup, WM_SETFONT, reinterpret_cast<WPARAM>(set->font), FALSE);
  HDC dc = GetDC(set->popup);
  if (!dc) {
    destroyPopup(*set);
    return 0;
  }
  HGDIOBJ oldFont = SelectObject(dc, set->font ? static_cast<HGDIOBJ>(set->font) : GetStockObject(DEFAULT_GUI_FONT));
  Measure measure{dc};
  const TipText laid = layoutTipText(row->text, set->maxLineWidth, measureCharacter, &measure);
  SelectObject(dc, oldFont);
  ReleaseDC(set->popup, dc);
  RECT desktop;
  GetWindowRect(GetDesktopWindow(), &desktop);
  const TipPlace place =
      placeTip(left, top, laid.width, laid.height, desktop.right, desktop.bottom, pointer.x, pointer.y);
  SetWindowPos(set->popup, HWND_TOP, place.left, place.top, laid.width + 4, laid.height + 4, SWP_NOACTIVATE);
  RECT format{0, 0, laid.width + 8, laid.height + 8};
  SendMessageW(set->popup, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&format));
  // The text with the line breaks of the measurement, so the edit wraps exactly there.
  SetWindowTextW(set->popup, widen(trimFullWidthSpaces(laid.lines.c_str()).c_str()).c_str());
  SetForegroundWindow(set->owner);
  ShowWindow(set->popup, SW_SHOWNOACTIVATE);
  return 1;
}

HBRUSH tooltipColor(TooltipSet* set, HDC dc, HWND control) {
  if (!set || !set->popup || control != set->popup) return nullptr;
  SetBkMode(dc, TRANSPARENT);
  return set->brush ? set->brush : set->ownBrush;
}

TooltipSet* cellTooltips() { return cell.set; }
const char* cellTipText() { return cell.text; }

void createCellTooltip(HWND window, HWND list) {
  cell.row = TooltipRow{0, IDC_LIST, RECT{0, 0, 0, 0}, cell.text, nullptr, nullptr};
  cell.text[0] = '\0';
  cell.hotRow = cell.hotColumn = -1;
  cell.held = 0;
  cell.set = createTooltips(&cell.row, 1, window, nullptr, 500);
  if (cell.set && list) SetWindowSubclass(list, trackCells, 1, 0);
}

void destroyCellTooltip() {
  if (cell.set && cell.row.window) RemoveWindowSubclass(cell.row.window, trackCells, 1);
  destroyTooltips(cell.set);
  cell.set = nullptr;
}

void holdCellTips(int held) {
  if (!cell.set) return;
  if (held) {
    cell.held = 1;
    SendMessageW(cell.set->tooltip, TTM_POP, 0, 0);
    destroyPopup(*cell.set);
    SendMessageW(cell.set->tooltip, TTM_ACTIVATE, FALSE, 0);
    return;
  }
  // The cell where the drop left the pointer gets no tip; the next one does.
  cell.held = 2;
  HWND list = cell.row.window;
  POINT at;
  GetCursorPos(&at);
  ScreenToClient(list, &at);
  LVHITTESTINFO hit{};
  hit.pt = at;
  cell.hotRow = static_cast<int>(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  cell.hotColumn = cell.hotRow >= 0 ? hit.iSubItem : -1;
}

void listHotTrack(HWND, int row, int column) {
  if (!cell.set) return;
  if (cell.held) {
    if (cell.held == 1 || (row == cell.hotRow && column == cell.hotColumn)) return;
    cell.held = 0;
  }
  if (row != cell.hotRow || column != cell.hotColumn) {
    SendMessageW(cell.set->tooltip, TTM_ACTIVATE, FALSE, 0);
    cell.hotRow = row;
    cell.hotColumn = column;
    SendMessageW(cell.set->tooltip, TTM_ACTIVATE, TRUE, 0);
  }
  SendMessageW(cell.set->tooltip, TTM_ACTIVATE, row >= 0 ? TRUE : FALSE, 0);
}

int tooltipNotify(HWND, NMHDR* header, LRESULT& result) {
  if (!cell.set || !header || header->hwndFrom != cell.set->tooltip) return 0;
  if (cell.held)
    cell.text[0] = '\0';  // a tip due while held shows nothing
  else if (cell.hotRow >= 0 && cell.hotColumn >= 0)
    cellText(cell.text, cell.hotRow, cell.hotColumn, sizeof cell.text);
  const int shown = tooltipNotify(cell.set, header);
  // TTN_SHOW answered TRUE: the tooltip keeps the place (and zero size) it was given.
  result = header->code == TTN_SHOW && shown ? TRUE : 0;
  return 1;
}

INT_PTR tooltipColorEdit(HWND, WPARAM wParam, LPARAM lParam) {
  return reinterpret_cast<INT_PTR>(
      tooltipColor(cell.set, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
}
