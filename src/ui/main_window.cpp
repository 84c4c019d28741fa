// The main window's dialog procedure: the initialisation (through app/startUp), the layout,
// the commands, starting and stopping the worker, its end, raising message boxes, viewing
// the log and closing (through app/closeDown); the list's notifications for the drag, the
// cell tip and the save-as dialog are routed to those parts here.
#include "ui/main_window.h"

#include <commctrl.h>

#include <cstring>

#include "app/engine.h"
#include "front/front.h"
#include "text/text.h"
#include "ui/about_box.h"
#include "ui/clipboard.h"
#include "ui/drag_drop.h"
#include "ui/list_view.h"
#include "ui/resource_ids.h"
#include "ui/save_dialog.h"
#include "ui/timed_box.h"
#include "ui/tooltips.h"
#include "ui/window_front.h"
#include "ui/window_state.h"
#include "ui/window_text.h"

MainWindow mainWindow;

namespace {

// A box to be raised that does not appear is looked for again later, but not for ever.
constexpr int kMaxRaiseReposts = 50;

// The window's settings: the stored rectangle (fitted onto the desktop) and column widths.
void applyWindowSettings(HWND window) {
  const PersistentSettings& s = persistentSettings;
  if (s.windowLeft || s.windowTop || s.windowRight || s.windowBottom) {
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    const ScreenRect r =
        fitOntoDesktop({s.windowLeft, s.windowTop, s.windowRight, s.windowBottom}, desktop.right, desktop.bottom);
    MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
  }
}

// Before the settings are written: the live column widths (up to the first below 1, which
// with those after it keeps its stored value) and the rectangle. 0 when the window is
// minimized, whose rectangle is not written.
int takeWindowSettings(HWND window) {
  PersistentSettings& s = persistentSettings;
  for (int column = 0; column < kColumnCount; ++column) {
    const int width = ListView_GetColumnWidth(windowState.list, column);
    if (width < 1) break;
    s.columnWidths[column] = static_cast<uint32_t>(width);
  }
  if (IsIconic(window)) return 0;
  RECT r;
  GetWindowRect(window, &r);
  s.windowLeft = r.left;
  s.windowTop = r.top;
  s.windowRight = r.right;
  s.windowBottom = r.bottom;
  return 1;
}

// The cell tooltip over the list view and the icon, large and small: made after an unattended
// run has begun, which needs neither (the window is not shown before).
void addTipAndIcons(HWND window) {
  createCellTooltip(window, GetDlgItem(window, IDC_LIST));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  mainWindow.bigIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KORVANE), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  mainWindow.smallIcon =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KORVANE), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                    GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(mainWindow.bigIcon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(mainWindow.smallIcon));
}

void initialise(HWND window) {
  windowState.window = window;
  windowState.thread = GetCurrentThreadId();
  // The list view and its header carry the window text "Korvane".
  HWND list = findDescendant(window, "SysListView32", nullptr, 0, 0, 0, 0, 0);
  if (list) setWindowText(list, "Korvane");
  if (HWND header = findDescendant(window, "SysHeader32", nullptr, 0, 0, 0, 0, 0)) setWindowText(header, "Korvane");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The caption.
  std::string caption = "Korvane - " + mainWindow.commandText;
  setWindowText(window, caption.c_str());
  // The about item of the system menu.
  mainWindow.systemMenu = GetSystemMenu(window, FALSE);
  InsertMenuW(mainWindow.systemMenu, 6, MF_BYPOSITION | MF_STRING, IDC_ABOUT, widen("バージョン情報...(&V)").c_str());
  InsertMenuW(mainWindow.systemMenu, 8, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  // The popup menu and the list view's margins.
  windowState.popupMenu = LoadMenuW(instance, MAKEINTRESOURCEW(IDM_POPUP));
  windowState.list = GetDlgItem(window, IDC_LIST);
  RECT client, rect;
  GetClientRect(window, &client);
  GetWindowRect(windowState.list, &rect);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  mainWindow.rightMargin = client.right - rect.right;
  mainWindow.bottomMargin = client.bottom - rect.bottom;
  // The command line and the list, the settings, the log location.
  if (!startUp(mainWindow.commandText.empty() ? nullptr : &mainWindow.commandText[0], mainWindow.startup)) {
    mainWindow.usageShown = 1;
    addTipAndIcons(window);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  // Each entry loaded enabled Start (when idle) and Ignore with its row.
  // The stored rectangle, the columns and the list's styles.
  applyWindowSettings(window);
  setUpColumns(windowState.list, persistentSettings.columnWidths);
  // The log boxes.
  const LogSwitches log = logSwitchesNow();
  CheckDlgButton(window, IDC_LOG_ALL, log.all ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(window, IDC_LOG_HEADER, log.header ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(window, IDC_LOG_PROGRESS, log.progress ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(window, IDC_LOG_ERROR, log.error ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(window, IDC_LOG_APIERROR, log.apiError ? BST_CHECKED : BST_UNCHECKED);
  // Unattended: start at once, or tell that there is nothing and close.
  if (fetchOptions.unattended) {
    ShowWindow(GetDlgItem(window, IDC_WATCH_CLIPBOARD), SW_HIDE);
    if (unattendedStart())
      SendMessageW(window, MSG_START_FETCH, 0, 0);
    else
      PostMessageW(window, WM_CLOSE, 0, 0);
    addTipAndIcons(window);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    return;
  }
  addTipAndIcons(window);
  // Clipboard watching and drag and drop.
  startClipboardWatch(window);
  startDragDrop(window);
}

void layout(HWND window) {
  if (!windowState.list) return;  // not initialised yet: the margins are not measured
  RECT client;
  GetClientRect(window, &client);
  for (int id : {IDC_URI_FIELD, IDC_STATUS_FIELD, IDC_LIST}) {
    HWND control = GetDlgItem(window, id);
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    const int width = client.right - mainWindow.rightMargin - r.left;
    const int height = id == IDC_LIST ? client.bottom - mainWindow.bottomMargin - r.top : r.bottom - r.top;
    SetWindowPos(control, nullptr, 0, 0, width > 0 ? width : 0, height > 0 ? height : 0,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(control, nullptr, TRUE);
  }
}

void startWorker(HWND window) {
  if (runActive()) return;
  if (!beginFetch()) {
    if (fetchOptions.unattended) PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  windowState.workerStarted = 1;
  applyCommandStates();
}

void stop() {
  if (!runActive()) return;
  requestStop();
  applyCommandStates();
}

void workerEnded(HWND window) {
  if (!windowState.workerStarted) return;
  const int closeNow = fetchFinished();
  windowState.workerStarted = 0;
  if (closeNow) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  // Start and the editing commands come back for the entries and the selection there are.
  applyCommandStates();
}

// Finds the box with the title that is about to appear and makes it topmost.
void raiseBox(HWND window, UINT message) {
  const std::wstring title = widen(message == MSG_RAISE_USAGE_BOX ? kUsageTitle : kErrorTitle);
  for (int tries = 0; tries < 100; ++tries) {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, nullptr, title.c_str())) != nullptr)
      if (box != window) break;
    if (box) {
      SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      mainWindow.raiseReposts = 0;
      return;
    }
    MSG msg;
    if (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (mainWindow.raiseReposts++ < kMaxRaiseReposts) PostMessageW(window, message, 0, 0);
}

void viewLog() {
  char path[kPathSize];
  if (!flushLogFile(path, sizeof path) || !path[0]) return;
  char command[kPathSize + 16];
  formatText(command, sizeof command, "notepad %s", path);
  std::wstring line = widen(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_RESTORE;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

void close(HWND window) {
  if (runActive()) return;  // closing waits for the end of the run
  const bool attended = !mainWindow.usageShown && !fetchOptions.unattended;
  stopDragDrop(window);
  const int writeRect = mainWindow.usageShown ? 0 : takeWindowSettings(window);
  if (!closeDown(mainWindow.startup, writeRect)) {
    // The list could not be written and the user keeps the window: everything goes on.
    if (attended) startDragDrop(window);
    return;
  }
  if (attended) stopClipboardWatch(window);
  GetSystemMenu(window, TRUE);
  DestroyWindow(window);
}

// A notification of the list view: the parts that act on the list (the cell tip, the drag,
// the save-as dialog) get theirs here, the list view the rest.
LRESULT listMessage(HWND window, NMHDR* header) {
  switch (header->code) {
    case LVN_HOTTRACK: {
      auto* item = reinterpret_cast<NMLISTVIEW*>(header);
      listHotTrack(window, item->iItem, item->iSubItem);
      return 0;
    }
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
      if (!runActive()) beginListDrag(window, *reinterpret_cast<NMLISTVIEW*>(header));
      return 0;
    case NM_DBLCLK:
      editFocusedEntry(window);
      return 0;
  }
  return listNotify(header);
}

void command(HWND window, int id, int notification, LPARAM) {
  switch (id) {
    case IDC_START:
      if (entryCount() > 0) SendMessageW(window, MSG_START_FETCH, 0, 0);
      return;
    case IDC_STOP:
      stop();
      return;
    case IDC_LOG_ALL:
    case IDC_LOG_HEADER:
    case IDC_LOG_PROGRESS:
    case IDC_LOG_ERROR:
    case IDC_LOG_APIERROR: {
      if (notification != BN_CLICKED) return;
      const uint32_t on = IsDlgButtonChecked(window, id) == BST_CHECKED ? 1 : 0;
      // The worker may be logging: the switch changes under the log's lock.
      switchLog(id == IDC_LOG_ALL        ? &LogSwitches::all
                : id == IDC_LOG_HEADER   ? &LogSwitches::header
                : id == IDC_LOG_PROGRESS ? &LogSwitches::progress
                : id == IDC_LOG_ERROR    ? &LogSwitches::error
                                         : &LogSwitches::apiError,
                on);
      return;
    }
    case IDC_WATCH_CLIPBOARD:
      setClipboardWatching(window, IsDlgButtonChecked(window, id) == BST_CHECKED);
      return;
    case IDC_UP:
    case IDC_DOWN:
    case IDC_TOP:
    case IDC_BOTTOM:
      moveSelected(id);
      return;
    case IDC_DELETE:
      deleteSelected();
      return;
    case IDC_IGNORE:
      toggleIgnore();
      return;
    case IDC_VIEW_LOG:
      viewLog();
      return;
    case IDC_OPEN:
      openFocusedFile();
      return;
  }
}

}  // namespace

INT_PTR CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      initialise(window);
      // The list has the keyboard (arrows and selection; Enter still starts, Esc stops).
      if (windowState.list && IsWindow(window)) {
        SetFocus(windowState.list);
        return FALSE;
      }
      return TRUE;
    case WM_SIZE:
      layout(window);
      return TRUE;
    case WM_CLOSE:
      close(window);
      return TRUE;
    case WM_DESTROY:
      // What the window made for itself goes with it: the cell tip and the icons.
      destroyCellTooltip();
      for (HICON* icon : {&mainWindow.bigIcon, &mainWindow.smallIcon}) {
        if (*icon) DestroyIcon(*icon);
        *icon = nullptr;
      }
      PostQuitMessage(0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_MOVE_TO_DROP) {
        moveToDropRow(window, lParam == 1);
        return TRUE;
      }
      command(window, LOWORD(wParam), HIWORD(wParam), lParam);
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == IDC_ABOUT || wParam == IDC_ABOUT) {
        showAboutBox(window);
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      LRESULT result = 0;
      if (header->idFrom == IDC_LIST && header->hwndFrom == windowState.list) {
        result = listMessage(window, header);
      } else if (!tooltipNotify(window, header, result)) {
        return FALSE;
      }
      SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
      return tooltipColorEdit(window, wParam, lParam);
    case WM_TIMER:
    case WM_DRAWCLIPBOARD:
    case WM_CHANGECBCHAIN: {
      LRESULT result = 0;
      if (!clipboardMessage(window, message, wParam, lParam, result)) return FALSE;
      SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case MSG_FETCH_ENDED:
      workerEnded(window);
      return TRUE;
    case MSG_START_FETCH:
      startWorker(window);
      return TRUE;
    case MSG_RAISE_ERROR_BOX:
    case MSG_RAISE_USAGE_BOX:
      raiseBox(window, message);
      return TRUE;
    case MSG_FRONT_CALL:
      SetWindowLongPtrW(window, DWLP_MSGRESULT, handleFrontCall(wParam, reinterpret_cast<FrontCallArgs*>(lParam)));
      return TRUE;
  }
  return FALSE;
}

HWND createMainWindow(HINSTANCE instance, const char* commandText, const FrontEnd* table) {
  mainWindow.commandText = commandText ? commandText : "";
  setFrontEnd(table ? table : &kWindowFrontEnd);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  return CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, mainWindowProc, 0);
}

void resetMainWindow() {
  resetWindowState();
  mainWindow = MainWindow{};
}
