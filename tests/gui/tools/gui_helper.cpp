// A second Windows process for the window tests under Wine: it copies text to the clipboard
// as another program would, and tells the driving script where the program's controls and
// list rows are on the screen, so that real pointer events (xdotool) can act on them.
//   gui_helper clip TEXT            puts TEXT on the clipboard as Unicode text
//   gui_helper wait TITLE [MS]      waits for a top-level window whose title starts with TITLE
//   gui_helper gone TITLE [MS]      waits until no such window is left
//   gui_helper control TITLE ID     prints the screen centre "x y" of control ID in that window
//   gui_helper row TITLE ROW        prints the screen centre "x y" of list row ROW (from 0)
//   gui_helper close TITLE          posts WM_CLOSE to that window
//   gui_helper command TITLE ID     posts WM_COMMAND ID to that window, as its button or key does
//   gui_helper tip TITLE            prints "left top right bottom" of the shown cell tip (a
//                                   pop-up edit owned by that window)
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
  const wchar_t* prefix;
  HWND found;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  wchar_t title[512] = L"";
  GetWindowTextW(window, title, 512);
  if (IsWindowVisible(window) && wcsncmp(title, search->prefix, wcslen(search->prefix)) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

struct TipSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK matchTip(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<TipSearch*>(context);
  wchar_t name[32] = L"";
  GetClassNameW(window, name, 32);
  if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == search->owner && _wcsicmp(name, L"Edit") == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND findTop(const wchar_t* prefix) {
  Search search{prefix, nullptr};
  EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND waitTop(const wchar_t* prefix, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (HWND window = findTop(prefix)) return window;
    Sleep(50);
  }
  return nullptr;
}

int clip(const wchar_t* text) {
  const size_t n = wcslen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(wchar_t));
  if (!block) return 1;
  wmemcpy(static_cast<wchar_t*>(GlobalLock(block)), text, n);
  GlobalUnlock(block);
  // The clipboard's new owner: a window of this process, as a copying program has.
  HWND owner = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 100 && !OpenClipboard(owner); ++i) Sleep(20);
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  CloseClipboard();
  return ok ? 0 : 1;
}

// The rectangle of a list row, asked of the list view in the other process through memory
// lent to it there.
bool rowRect(HWND list, int row, RECT& rect) {
  DWORD process = 0;
  GetWindowThreadProcessId(list, &process);
  HANDLE handle = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
  if (!handle) return false;
  void* remote = VirtualAllocEx(handle, nullptr, sizeof rect, MEM_COMMIT, PAGE_READWRITE);
  bool ok = false;
  if (remote) {
    rect = RECT{LVIR_BOUNDS, 0, 0, 0};
    SIZE_T moved = 0;
    if (WriteProcessMemory(handle, remote, &rect, sizeof rect, &moved) &&
        SendMessageW(list, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(remote)) &&
        ReadProcessMemory(handle, remote, &rect, sizeof rect, &moved))
      ok = true;
    VirtualFreeEx(handle, remote, 0, MEM_RELEASE);
  }
  CloseHandle(handle);
  if (ok) MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring what = argv[1];
  if (what == L"clip") return clip(argv[2]);
  const int ms = argc > 3 ? _wtoi(argv[3]) : 10000;
  if (what == L"wait") return waitTop(argv[2], ms) ? 0 : 1;
  if (what == L"gone") {
    for (int waited = 0; waited <= ms; waited += 50) {
      if (!findTop(argv[2])) return 0;
      Sleep(50);
    }
    return 1;
  }
  HWND top = waitTop(argv[2], 10000);
  if (!top) return 1;
  if (what == L"close") return PostMessageW(top, WM_CLOSE, 0, 0) ? 0 : 1;
  if (what == L"tip") {
    TipSearch search{top, nullptr};
    EnumWindows(matchTip, reinterpret_cast<LPARAM>(&search));
    RECT rect;
    if (!search.found || !GetWindowRect(search.found, &rect)) return 1;
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    return 0;
  }
  if (argc < 4) return 2;
  const int number = _wtoi(argv[3]);
  if (what == L"command") return PostMessageW(top, WM_COMMAND, MAKEWPARAM(number, BN_CLICKED), 0) ? 0 : 1;
  RECT rect;
  if (what == L"control") {
    HWND control = GetDlgItem(top, number);
    if (!control) {
      // The save dialog's own buttons sit on the dialog; its template's controls one level down.
      for (HWND child = GetWindow(top, GW_CHILD); child && !control; child = GetWindow(child, GW_HWNDNEXT))
        control = GetDlgItem(child, number);
    }
    if (!control || !GetWindowRect(control, &rect)) return 1;
  } else if (what == L"row") {
    HWND list = GetDlgItem(top, 3000);
    if (!list || !rowRect(list, number, rect)) return 1;
  } else {
    return 2;
  }
  std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  return 0;
}
