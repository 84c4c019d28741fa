// The window fixture: state resets, the window, its messages and what it shows.
#include "fetch/worker.h"  // before <windows.h>, whose WAIT_FAILED it would meet
#include "gui_fixture.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "config/fetch_options.h"
#include "config/paths.h"
#include "diag/log.h"
#include "fetch/cookies.h"
#include "front/front.h"
#include "net/connection.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/window_state.h"
#include "ui/message_loop.h"
#include "ui/resource_ids.h"
#include "ui/window_front.h"
#include "ui/window_text.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

// Set by SetUp and cleared by TearDown. recordBox is a plain function in the front-end table and
// gets no object, so this pointer is its only way to the running test.
GuiTest* current = nullptr;
std::string previousFolder;

// Stands in for a modal box: it stores "title|text" in boxes and returns boxAnswer at once, so no
// test waits for a click. With no test running it answers BUTTON_OK and records nothing.
int recordBox(const char* text, const char* title, unsigned) {
  if (!current) return BUTTON_OK;
  current->boxes.push_back(std::string(title) + "|" + text);
  return current->boxAnswer;
}

const FrontEnd kTestFront = [] {
  FrontEnd table = kWindowFrontEnd;
  table.messageBox = recordBox;
  return table;
}();

}  // namespace

void GuiTest::SetUp() {
  current = this;
  // Saved before the first assertion, because TearDown runs even when SetUp fails and goes back to
  // this folder.
  previousFolder = std::filesystem::current_path().string();
  folder = makeTempFolder("gui");
  ASSERT_FALSE(folder.empty());
  std::filesystem::current_path(folder);
  settingsFile = pathIn(folder, "Korvane.ini");
  resetFetchOptions();
  fetchOptions.firstWait = 0;  // no pause before trying again: runs that retry stay quick
  resetLog();
  resetRunState();
  resetUriList(uriList);
  resetCookieJar();
  resetPersistentSettings();
  resetMainWindow();
  resetCaptionSwap();
  netTimeoutMs = 5000;
}

void GuiTest::TearDown() {
  if (window && IsWindow(window)) {
    // A running fetch is asked to stop first, and messages are pumped until the run is idle and no
    // worker is started. The result is not checked: after 10 seconds closing goes ahead anyway.
    runState.stopRequested = 1;
    pumpUntil([] { return runState.idle.load() == 1 && !windowState.workerStarted; }, 10000);
    closeWindow();
  }
  waitFetchEnded();
  // The tests share one thread and its message queue, so a WM_QUIT left by a closed window is
  // taken out here before the next test.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  resetUriList(uriList);
  setFrontEnd(nullptr);
  current = nullptr;
  // Windows does not remove a folder that is the current folder of a process, so the old one is
  // restored before the removal.
  std::filesystem::current_path(previousFolder);
  removeTempFolder(folder);
}

// Can be called again within a test: when the earlier window has been destroyed, the list and
// window state are reset first. "/i:" with the test's own settings file is added last, so "/g"
// becomes "/g /i:<settingsFile>". The returned handle may be null or already destroyed.
HWND GuiTest::open(const std::string& commandText) {
  if (window && !IsWindow(window)) {
    resetUriList(uriList);
    resetMainWindow();
  }
  std::string text = commandText;
  if (!text.empty()) text += " ";
  text += "/i:" + settingsFile;
  window = createMainWindow(GetModuleHandleW(nullptr), text.c_str(), &kTestFront);
  if (window && IsWindow(window)) {
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
  }
  pumpPending();
  return window;
}

std::string GuiTest::writeList(const std::string& name, const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content += line + "\r\n";
  writeTestFile(pathIn(folder, name.c_str()), content);
  return pathIn(folder, name.c_str());
}

HWND GuiTest::openWithUris(const std::vector<std::string>& uris, const std::string& options) {
  return open((options.empty() ? "" : options + " ") + "/f:" + writeList("list.lst", uris));
}

// The body runs before the time is checked, so even pump(0) handles the waiting messages once. The
// short sleep leaves time to other threads.
void GuiTest::pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    pumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < end);
}

void GuiTest::showRealBoxes(bool real) { setFrontEnd(real ? &kWindowFrontEnd : &kTestFront); }

// WM_QUIT is dropped, so a closing window does not end the test's pumping. IsDialogMessageW comes
// before dispatch to give keys such as Tab their dialog meaning; a message it has handled must not
// be dispatched again.
void GuiTest::pumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    if (windowState.window && IsWindow(windowState.window) && IsDialogMessageW(windowState.window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The condition is tested before the deadline, so one that already holds gives true even with a
// timeout of 0. It runs on the calling thread, between pumps of about 5 ms.
bool GuiTest::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pump(5);
  }
  return true;
}

// BN_CLICKED is 0, as is the high word of a menu command, so only the control handle in lParam
// tells a button click from a menu choice. SendMessageW returns after the handler has run.
void GuiTest::command(int id, bool fromMenu) {
  HWND button = fromMenu ? nullptr : GetDlgItem(window, id);
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, fromMenu ? 0 : BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

LRESULT GuiTest::notify(UINT code, int item, int subItem) {
  NMLISTVIEW info{};
  info.hdr.hwndFrom = windowState.list;
  info.hdr.idFrom = IDC_LIST;
  info.hdr.code = code;
  info.iItem = item;
  info.iSubItem = subItem;
  return SendMessageW(window, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&info));
}

// Index -1 addresses every row, so the old selection and focus are cleared first. The focus goes
// to the first row given, not the topmost: {3, 1} selects both and focuses row 3. An empty list
// just clears.
void GuiTest::selectRows(const std::vector<int>& rows) {
  ListView_SetItemState(windowState.list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  for (int row : rows) ListView_SetItemState(windowState.list, row, LVIS_SELECTED, LVIS_SELECTED);
  if (!rows.empty()) ListView_SetItemState(windowState.list, rows.front(), LVIS_FOCUSED, LVIS_FOCUSED);
  pumpPending();
}

bool GuiTest::closeWindow() {
  // Closing runs inside the message: the window is gone when it returns, or stays.
  SendMessageW(window, WM_CLOSE, 0, 0);
  pumpPending();
  return !IsWindow(window);
}

bool GuiTest::menuEnabled(int id) const {
  const UINT state = GetMenuState(windowState.popupMenu, id, MF_BYCOMMAND);
  return state != UINT(-1) && !(state & (MF_GRAYED | MF_DISABLED));
}

std::string GuiTest::rowText(int row, int column) const {
  wchar_t text[1100] = L"";
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 1100;
  SendMessageW(windowState.list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  char bytes[2200];
  narrow(text, bytes, sizeof bytes);
  return bytes;
}

int GuiTest::rowCount() const { return ListView_GetItemCount(windowState.list); }

std::vector<std::string> GuiTest::rowUris() const {
  std::vector<std::string> uris;
  for (int row = 0; row < rowCount(); ++row) uris.push_back(rowText(row, 0));
  return uris;
}

// Reads the list's own entries, where rowUris reads what the window shows, so a test can compare
// the two. The count is read under the lock; a failed lock gives an empty result and needs no
// unlock.
std::vector<std::string> GuiTest::entryUris() const {
  std::vector<std::string> uris;
  UriEntry* entries = lock(uriList);
  if (!entries) return uris;
  for (int i = 0; i < uriList.count.load(); ++i) uris.push_back(entries[i].uri);
  unlock(uriList);
  return uris;
}

void GuiTest::setResult(int index, int result, int status) {
  UriEntry* entries = lock(uriList);
  ASSERT_NE(entries, nullptr);
  entries[index].result = result;
  entries[index].httpStatus = status;
  // The lock is released before the list view is told to update, so it is not held while the
  // control handles that.
  unlock(uriList);
  ListView_Update(windowState.list, index);
}

std::string GuiTest::controlText(int id) const { return itemText(window, id); }

// Gives one character per pair, in table order: '1' when button and menu items are all enabled,
// '0' when all are disabled, 'x' when they disagree. With only Start enabled the result is
// "1000000"; if the Up button is enabled but the Top menu item is not, the third character is 'x'.
// A second of 0 means there is no further item to compare.
std::string GuiTest::commandStates() const {
  struct Pair {
    int button;
    int menuItem;
    int second;
  };
  const Pair pairs[] = {{IDC_START, IDC_START, 0},        {IDC_STOP, IDC_STOP, 0},     {IDC_UP, IDC_UP, IDC_TOP},
                        {IDC_DOWN, IDC_DOWN, IDC_BOTTOM}, {IDC_DELETE, IDC_DELETE, 0}, {IDC_IGNORE, IDC_IGNORE, 0},
                        {IDC_VIEW_LOG, IDC_VIEW_LOG, 0}};
  std::string states;
  for (const Pair& pair : pairs) {
    const bool button = buttonEnabled(pair.button);
    bool agrees = menuEnabled(pair.menuItem) == button;
    if (pair.second) agrees = agrees && menuEnabled(pair.second) == button;
    states += agrees ? (button ? '1' : '0') : 'x';
  }
  return states;
}

// Copies the pixels from the screen, not from the window, so anything lying over the window is in
// the picture too.
bool captureWindow(HWND window, const std::string& file) {
  if (file.empty()) return false;
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so the old one is
  // put back first.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
  // width of 4 needs 12 and stays at 12.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<unsigned char> pixels(size_t(stride) * size_t(height));
  GetDIBits(memory, bitmap, 0, UINT(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = head.bfOffBits + DWORD(pixels.size());
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  std::fwrite(&head, sizeof head, 1, out);
  std::fwrite(&info, sizeof info, 1, out);
  std::fwrite(pixels.data(), 1, pixels.size(), out);
  return std::fclose(out) == 0;
}

// Without the environment variable, or with an empty one, the name is empty; captureWindow then
// returns false and writes no picture.
std::string shotFile(const char* name) {
  const char* shots = std::getenv("KORVANE_GUI_SHOTS");
  if (!shots || !*shots) return std::string();
  return std::string(shots) + "\\" + name;
}
