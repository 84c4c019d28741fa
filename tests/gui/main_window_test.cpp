// The main window driven in-process: control states through a run, moves, delete, ignore,
// sort, result texts, a run against the scenario server, closing, and unattended mode.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gui_fixture.h"

#include "front/front.h"
#include "platform/files.h"

#include <commctrl.h>
#include "net/connection.h"
#include "support/http_test_server.h"
#include "support/temp_folder.h"
#include "ui/drag_drop.h"
#include "ui/tooltips.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui/window_state.h"
#include "ui/message_loop.h"
#include "ui/resource_ids.h"
#include "ui/window_text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

using Uris = std::vector<std::string>;
const Uris kFive = {"http://h/1", "http://h/2", "http://h/3", "http://h/4", "http://h/5"};

// A response whose body comes slowly, so a run lasts while the test acts.
bool hasLineOf(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

ServerScript slowResponse(int pieces, int pauseMs) {
  ServerScript script;
  script.expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(pieces * 100)}));
  script.sendInPieces(std::string(size_t(pieces) * 100, 'x'), 100, pauseMs);
  return script;
}

}  // namespace

// Start, Stop, Up, Down, Delete, Ignore, View log, through the life of the window.
TEST_F(GuiTest, ControlStatesFollowTheTable) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  server.addConnection(slowResponse(40, 100));
  server.addConnection(ServerScript().respond(okResponse("two")));

  ASSERT_TRUE(open("/f:" + pathIn(folder, "none.lst")));
  EXPECT_EQ(commandStates(), "0000000") << "dialog created, nothing loaded";
  closeWindow();

  ASSERT_TRUE(openWithUris({server.url("/slow"), server.url("/two")}));
  EXPECT_EQ(commandStates(), "1000010") << "entries loaded";
  selectRows({1});
  EXPECT_EQ(commandStates(), "1011110") << "a row selected";
  selectRows({});
  EXPECT_EQ(commandStates(), "1000010") << "selection gone";
  selectRows({1});

  command(IDC_START);
  EXPECT_EQ(runState.idle.load(), 0u);
  EXPECT_EQ(commandStates(), "0100010") << "worker started";
  selectRows({0, 1});
  EXPECT_EQ(commandStates(), "0100010") << "selection while fetching changes nothing";
  EXPECT_TRUE(pumpUntil([&] { return rowText(0, 3).find('%') != std::string::npos; }));

  command(IDC_STOP, true);  // the popup menu's Stop stops like the button
  EXPECT_EQ(runState.stopRequested.load(), 1u);
  EXPECT_EQ(commandStates(), "0000010") << "user stop accepted";
  ASSERT_TRUE(pumpUntil([&] { return buttonEnabled(IDC_START); }));
  EXPECT_EQ(commandStates(), "1011110") << "worker ended";
  EXPECT_EQ(runState.stopRequested.load(), 0u);
  EXPECT_EQ(rowText(0, 3), "中断") << "stopped with a partial file";

  selectRows({0, 1});
  command(IDC_DELETE);
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(uriList.count.load(), 0);
  EXPECT_EQ(commandStates(), "0000000") << "last entry deleted";
}

// A wait of the worker that runs out (here a server that stops sending) is no stop: the
// worker tries again on a new connection, Stop stays usable and no stop is requested.
TEST_F(GuiTest, AWorkerTimeOutIsNoStop) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  ServerScript silent;
  silent.expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 1000"})).send("part").stall();
  server.addConnection(silent);
  server.addConnection(slowResponse(40, 100));
  netTimeoutMs = 300;
  ASSERT_TRUE(openWithUris({server.url("/silent.bin")}));
  command(IDC_START);
  ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() >= 2; })) << "the time-out ended the first attempt";
  EXPECT_EQ(runState.stopRequested.load(), 0u);
  EXPECT_EQ(runState.idle.load(), 0u) << "the run goes on";
  EXPECT_EQ(commandStates(), "0100010") << "after the time-out";
  command(IDC_STOP);
  EXPECT_EQ(runState.stopRequested.load(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return buttonEnabled(IDC_START); }));
}

TEST_F(GuiTest, WindowShowsItsCaptionsAndMenus) {
  ASSERT_TRUE(openWithUris({"http://h/a"}));
  EXPECT_EQ(windowText(window).rfind("Korvane - /f:", 0), 0u);
  EXPECT_EQ(controlText(IDC_START), "開始");
  EXPECT_EQ(controlText(IDC_WATCH_CLIPBOARD), "クリップボード\nを監視");
  EXPECT_EQ(IsDlgButtonChecked(window, IDC_WATCH_CLIPBOARD), BST_CHECKED);
  EXPECT_EQ(windowText(windowState.list), "Korvane");
  wchar_t about[64] = L"";
  GetMenuStringW(GetSystemMenu(window, FALSE), IDC_ABOUT, about, 64, MF_BYCOMMAND);
  char aboutText[128];
  narrow(about, aboutText, sizeof aboutText);
  EXPECT_STREQ(aboutText, "バージョン情報...(&V)");
  wchar_t header[32] = L"";
  HDITEMW item{};
  item.mask = HDI_TEXT;
  item.pszText = header;
  item.cchTextMax = 32;
  SendMessageW(ListView_GetHeader(windowState.list), HDM_GETITEMW, 3, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(header, L"Result");
  EXPECT_EQ(ListView_GetColumnWidth(windowState.list, 0), 200);

  // Shift swaps the two captions once per press and back on release.
  MSG down{window, WM_KEYDOWN, VK_SHIFT, 0, 0, {0, 0}};
  MSG up{window, WM_KEYUP, VK_SHIFT, 0, 0, {0, 0}};
  shiftCaptionSwap(window, down);
  shiftCaptionSwap(window, down);
  EXPECT_EQ(controlText(IDC_UP), "先頭へ(&T)");
  EXPECT_EQ(controlText(IDC_DOWN), "最後へ(&B)");
  shiftCaptionSwap(window, up);
  EXPECT_EQ(controlText(IDC_UP), "上へ(&U)");
  EXPECT_EQ(controlText(IDC_DOWN), "下へ(&D)");
}

struct MoveCase {
  std::vector<int> selected;
  int command;
  bool shift;
  std::vector<int> order;  // the original row numbers (1-based) afterwards
};

TEST_F(GuiTest, MovesKeepTheSelectionInOrder) {
  const MoveCase cases[] = {
      {{0, 1}, IDC_UP, false, {1, 2, 3, 4, 5}},   {{0, 1}, IDC_DOWN, false, {3, 1, 2, 4, 5}},
      {{1, 3}, IDC_UP, false, {2, 1, 4, 3, 5}},   {{1, 3}, IDC_DOWN, true, {1, 3, 5, 2, 4}},
      {{1, 3}, IDC_TOP, false, {2, 4, 1, 3, 5}},  {{1, 3}, IDC_BOTTOM, false, {1, 3, 5, 2, 4}},
      {{3, 4}, IDC_DOWN, false, {1, 2, 3, 4, 5}}, {{1, 3}, IDC_UP, true, {2, 4, 1, 3, 5}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << c.command << " shift " << c.shift << " first " << c.selected[0]);
    ASSERT_TRUE(openWithUris(kFive));
    selectRows(c.selected);
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = c.shift ? 0x80 : 0;
    SetKeyboardState(keys);
    command(c.command);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    Uris expected;
    for (int n : c.order) expected.push_back("http://h/" + std::to_string(n));
    EXPECT_EQ(rowUris(), expected);
    EXPECT_EQ(entryUris(), expected);
    EXPECT_EQ(ListView_GetSelectedCount(windowState.list), UINT(c.selected.size()));
    closeWindow();
    resetUriList(uriList);
    resetMainWindow();
  }
}

TEST_F(GuiTest, IgnoreTogglesAndReplacesAnyResult) {
  ASSERT_TRUE(openWithUris({"http://h/a", "http://h/b"}));
  setResult(0, Done);
  EXPECT_EQ(rowText(0, 3), "完了");
  selectRows({0});
  command(IDC_IGNORE);
  EXPECT_EQ(rowText(0, 3), "無視");
  command(IDC_IGNORE);
  EXPECT_EQ(rowText(0, 3), "");
  EXPECT_EQ(rowText(1, 3), "");
}

TEST_F(GuiTest, ResultTexts) {
  const struct {
    int result;
    int status;
    const char* text;
  } cases[] = {{0, 0, ""},      {-43, 0, " 42%"},        {8, 404, "否定応答(404)"}, {2, 0, "完了"},
               {14, 0, "無視"}, {12, 0, "タイムアウト"}, {-1, 0, "  0%"},           {99, 0, "?"}};
  ASSERT_TRUE(openWithUris({"http://h/a"}));
  for (const auto& c : cases) {
    setResult(0, c.result, c.status);
    EXPECT_EQ(rowText(0, 3), c.text) << c.result;
  }
}

TEST_F(GuiTest, SortByUriTwiceThenByResult) {
  ASSERT_TRUE(openWithUris({"http://h/B", "http://h/a", "http://h/c", "http://h/D"}));
  setResult(0, Done);
  setResult(1, Refused, 404);
  setResult(2, Done);
  setResult(3, 0);
  notify(LVN_COLUMNCLICK, -1, 0);
  EXPECT_EQ(rowUris(), (Uris{"http://h/D", "http://h/c", "http://h/B", "http://h/a"}));
  EXPECT_EQ(entryUris(), rowUris());
  notify(LVN_COLUMNCLICK, -1, 0);
  EXPECT_EQ(rowUris(), (Uris{"http://h/a", "http://h/B", "http://h/c", "http://h/D"}));
  EXPECT_EQ(entryUris(), rowUris());
  notify(LVN_COLUMNCLICK, -1, 3);
  EXPECT_EQ(rowUris(), (Uris{"http://h/a", "http://h/B", "http://h/c", "http://h/D"}));
  EXPECT_EQ(rowText(0, 3), "否定応答(404)");
  EXPECT_EQ(rowText(1, 3), "完了");
  EXPECT_EQ(rowText(3, 3), "");
  EXPECT_EQ(entryUris(), rowUris());
  EXPECT_EQ(windowState.sortKeys[0], -4);
  EXPECT_EQ(windowState.sortKeys[1], 1);
}

// A URI with credentials: the URI field and the list show its password masked while the run
// goes on and after it; the list itself keeps the URI as written. A picture when asked.
TEST_F(GuiTest, PasswordOfAUriIsShownMasked) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  server.addConnection(slowResponse(10, 80));
  const std::string written = "http://user:s3cret@" + server.authority() + "/secret.bin";
  const std::string shown = "http://user:***@" + server.authority() + "/secret.bin";
  writeTestFile(settingsFile, "[Window]\r\nColumn0=260\r\n");
  ASSERT_TRUE(openWithUris({written}));
  EXPECT_EQ(rowText(0, 0), shown);
  command(IDC_START);
  ASSERT_TRUE(pumpUntil([&] { return controlText(IDC_URI_FIELD) == shown; }));
  EXPECT_EQ(rowText(0, 0), shown);
  const char* shots = std::getenv("KORVANE_GUI_SHOTS");
  if (shots && *shots) {
    pump(300);  // a picture: the X server draws what the window painted in its own time
    UpdateWindow(window);
    EXPECT_TRUE(captureWindow(window, std::string(shots) + "\\masked_uri.bmp"));
  }
  ASSERT_TRUE(pumpUntil([&] { return buttonEnabled(IDC_START); }));
  EXPECT_EQ(rowText(0, 3), "完了");
  EXPECT_EQ(controlText(IDC_URI_FIELD).find("s3cret"), std::string::npos);
  EXPECT_TRUE(hasLineOf(server.request(0), "Authorization: Basic dXNlcjpzM2NyZXQ="));
  UriEntry entry;
  ASSERT_TRUE(readEntryCopy(uriList, 0, entry));
  EXPECT_STREQ(entry.uri, written.c_str());
}

// A run against the scenario server: the rows become "完了", the exit code 2; a row ignored
// during the run is skipped; closing is ignored while the run lasts.
TEST_F(GuiTest, StartFetchesEveryRowAndClosingWaitsForTheEnd) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  server.addConnection(slowResponse(10, 60));
  server.addConnection(ServerScript().respond(okResponse("second body")));
  ASSERT_TRUE(openWithUris({server.url("/one.bin"), server.url("/two.txt"), server.url("/three.txt")},
                           "/log:" + pathIn(folder, "run.log")));
  EXPECT_EQ(IsDlgButtonChecked(window, IDC_LOG_ALL), BST_CHECKED) << "/log: turns All on";
  EXPECT_FALSE(buttonEnabled(IDC_VIEW_LOG));
  selectRows({2});
  command(IDC_START);
  ASSERT_TRUE(pumpUntil([&] { return rowText(0, 3).find('%') != std::string::npos; }));
  EXPECT_TRUE(pumpUntil([&] { return controlText(IDC_URI_FIELD) == server.url("/one.bin"); }));
  command(IDC_IGNORE);  // allowed while fetching
  EXPECT_EQ(rowText(2, 3), "無視");
  EXPECT_FALSE(closeWindow()) << "closing while fetching is ignored";
  ASSERT_TRUE(pumpUntil([&] { return buttonEnabled(IDC_START); }));
  EXPECT_EQ(rowText(0, 3), "完了");
  EXPECT_EQ(rowText(1, 3), "完了");
  EXPECT_EQ(rowText(2, 3), "無視");
  EXPECT_EQ(runState.exitCode.load(), 2);
  for (const std::string& request : server.requests())
    EXPECT_EQ(request.find("/three.txt"), std::string::npos) << "the ignored row was fetched";
  EXPECT_EQ(readTestFile(pathIn(folder, "two.txt")), "second body");
  EXPECT_EQ(readTestFile(pathIn(folder, "one.bin")), std::string(1000, 'x'));

  // The popup menu's Open is offered for the focused row whose file exists.
  selectRows({1});
  char path[300];
  EXPECT_EQ(focusedSavedFile(path, sizeof path), 1);
  EXPECT_NE(std::string(path).find("two.txt"), std::string::npos);
  boxAnswer = IDCANCEL;
  command(IDC_OPEN, true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::string("Korvane|") + path + "\nを開きます.");
  selectRows({2});
  EXPECT_EQ(focusedSavedFile(path, sizeof path), 0);
  EXPECT_TRUE(buttonEnabled(IDC_VIEW_LOG)) << "a log file was opened";
  EXPECT_TRUE(menuEnabled(IDC_VIEW_LOG));
  boxAnswer = IDNO;

  boxes.clear();
  EXPECT_TRUE(closeWindow()) << "closing after the end";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Korvane|取得済みのURIをリストから削除しますか(Y)?");
  const std::string list = readTestFile(pathIn(folder, "list.lst"));
  EXPECT_NE(list.find("/three.txt /s: /i\r\n"), std::string::npos) << list;
  EXPECT_NE(readTestFile(settingsFile).find("Column0=200"), std::string::npos);
}

TEST_F(GuiTest, UnattendedRunClosesTheWindowWithTheResult) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  server.addConnection(ServerScript().respond(okResponse("unattended")));
  ASSERT_TRUE(open("/g /u:" + server.url("/file.txt")));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, IDC_WATCH_CLIPBOARD)));
  ASSERT_TRUE(pumpUntil([&] { return !IsWindow(window); }));
  EXPECT_EQ(runState.exitCode.load(), 2);
  EXPECT_EQ(readTestFile(pathIn(folder, "file.txt")), "unattended");
}

// A file the worker saved under another name than its entry's (a redirect's target) is the one
// Open offers once the run has ended: the worker does not wait for the window to take it, and
// the window has taken it before it hears of the end.
TEST_F(GuiTest, OpenOffersTheFileTheWorkerChose) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: /b/new.txt"}, "")));
  server.addConnection(ServerScript().respond(okResponse("moved")));
  ASSERT_TRUE(openWithUris({server.url("/a/old.txt")}));
  command(IDC_START);
  ASSERT_TRUE(pumpUntil([&] { return buttonEnabled(IDC_START); }));
  EXPECT_EQ(rowText(0, 3), "完了");
  selectRows({0});
  char path[300];
  ASSERT_EQ(focusedSavedFile(path, sizeof path), 1);
  EXPECT_NE(std::string(path).find("new.txt"), std::string::npos) << path;
  EXPECT_EQ(readTestFile(path), "moved");
}

// Open for an entry that names no file (a folder's URI, an empty name marker whose final name
// is not known, as after a restart) opens its save folder; one whose file is there opens the
// file; one whose file is not there offers no Open.
std::wstring shellOpened;
void recordShellOpen(HWND, const wchar_t* path) { shellOpened = path; }

TEST_F(GuiTest, OpenForAnEntryWithoutAFileNameOpensItsFolder) {
  writeTestFile(pathIn(folder, "there.txt"), "x");
  ASSERT_TRUE(
      openWithUris({"http://127.0.0.1:1/dir/ /s:" + folder, "http://127.0.0.1:1/a.bin<> /s:" + folder,
                    "http://127.0.0.1:1/there.txt /s:" + folder, "http://127.0.0.1:1/missing.bin /s:" + folder}));
  const ShellOpenCall systemOpen = shellOpen;
  shellOpen = recordShellOpen;
  const struct {
    int row;
    std::string opened;  // empty: no Open
  } cases[] = {{0, folder}, {1, folder}, {2, pathIn(folder, "there.txt")}, {3, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    selectRows({c.row});
    boxes.clear();
    shellOpened.clear();
    boxAnswer = IDOK;
    command(IDC_OPEN, true);
    char path[300];
    EXPECT_EQ(focusedSavedFile(path, sizeof path), c.opened.empty() ? 0 : 1);
    if (c.opened.empty()) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(shellOpened, L"");
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Korvane|" + c.opened + "\nを開きます.");
    EXPECT_EQ(shellOpened, widen(c.opened.c_str()));
  }
  shellOpen = systemOpen;
}

TEST_F(GuiTest, UnattendedStopKeepsTheWindowOpen) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  server.addConnection(slowResponse(40, 100));
  ASSERT_TRUE(open("/g /u:" + server.url("/slow.bin")));
  ASSERT_TRUE(pumpUntil([&] { return rowText(0, 3).find('%') != std::string::npos; }));
  command(IDC_STOP);
  ASSERT_TRUE(pumpUntil([&] { return buttonEnabled(IDC_START); }));
  pumpPending();  // a close would have been posted before Start came back
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(runState.exitCode.load(), int(Suspended));
}

// Without a URI the unattended window says so in a box that closes itself, then closes.
TEST_F(GuiTest, UnattendedWithoutUriShowsTheBoxThatClosesItself) {
  std::atomic<bool> seen{false};
  std::thread watcher([&] {
    for (int i = 0; i < 2000 && !seen; ++i) {
      HWND box = FindWindowW(L"#32770", widen("Korvane - Error").c_str());
      if (box && itemText(box, 0xFFFF) == "有効なURIが指定されませんでした!") seen = true;
      Sleep(10);
    }
  });
  const DWORD start = GetTickCount();
  open("/g");
  const DWORD elapsed = GetTickCount() - start;
  watcher.join();
  EXPECT_TRUE(seen.load());
  EXPECT_GE(elapsed, 9500u);
  EXPECT_LT(elapsed, 20000u);
  EXPECT_TRUE(pumpUntil([&] { return !IsWindow(window); }, 5000));
  EXPECT_EQ(runState.exitCode.load(), 0);
}

// A box of another thread titled "Korvane - Error" is brought to the front; a box that never
// appears is looked for a bounded number of times, not for ever.
TEST_F(GuiTest, RaisingAMessageBox) {
  ASSERT_TRUE(openWithUris({"http://h/a"}));
  std::thread worker([] { messageBox(nullptr, "失敗しました", "Korvane - Error", MB_OK); });
  HWND box = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (box = FindWindowW(L"#32770", widen("Korvane - Error").c_str())) != nullptr; }));
  EXPECT_FALSE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
  PostMessageW(window, MSG_RAISE_ERROR_BOX, 0, 0);
  EXPECT_TRUE(pumpUntil([&] { return (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }, 5000));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  worker.join();

  PostMessageW(window, MSG_RAISE_USAGE_BOX, 0, 0);
  MSG msg;
  EXPECT_TRUE(pumpUntil(
      [&] { return !PeekMessageW(&msg, window, MSG_RAISE_USAGE_BOX, MSG_RAISE_USAGE_BOX, PM_NOREMOVE); }, 10000))
      << "the search went on for ever";
  EXPECT_GT(mainWindow.raiseReposts, 0);
}

// A list named in a folder that is not there: said at start; at closing the window asks, and
// Cancel keeps it open with every entry (and drag and drop); after the folder is made, closing
// writes the entries added since the window opened.
TEST_F(GuiTest, AListThatCannotBeWrittenKeepsTheWindowUntilTheUserDecides) {
  const std::string gone = pathIn(folder, "gone");
  ASSERT_TRUE(open("/f:" + pathIn(gone, "list.lst")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Korvane - Error|リストファイルが開けません!");
  UriEntry added{};
  std::strcpy(added.uri, "http://h/added");
  ASSERT_EQ(appendOne(uriList, added), 1);  // as a copied link adds one
  ASSERT_EQ(frontAddRow(0, 0), 1);

  boxes.clear();
  boxAnswer = IDCANCEL;
  EXPECT_FALSE(closeWindow()) << "Cancel keeps the window";
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Korvane - Error|リストファイルが開けません!");
  EXPECT_EQ(boxes[1].rfind("Korvane|リストファイルを書き込めませんでした。再試行しますか?", 0), 0u) << boxes[1];
  EXPECT_EQ(rowUris(), (Uris{"http://h/added"}));
  EXPECT_EQ(dropTargetRegistered(), 1);
  EXPECT_TRUE(buttonEnabled(IDC_START));

  ASSERT_EQ(makeFolder(gone.c_str()), 1);
  boxAnswer = IDNO;
  EXPECT_TRUE(closeWindow());
  EXPECT_EQ(readTestFile(pathIn(gone, "list.lst")), "http://h/added /s:\r\n");
}

// The window and the about box free what they make for themselves: the icons, the cell tip's
// windows and its brush. (A handle still in use answers; a freed one does not.)
TEST_F(GuiTest, TheWindowAndTheAboutBoxFreeTheirIconsBrushesAndTips) {
  ASSERT_TRUE(openWithUris({"http://h/a"}));
  std::atomic<HICON> aboutIcon{nullptr};
  std::thread closer([&] {
    for (int i = 0; i < 1000; ++i, Sleep(5))
      for (HWND w = FindWindowW(L"#32770", nullptr); w; w = FindWindowExW(nullptr, w, L"#32770", nullptr))
        if (IsWindowVisible(w) && GetDlgItem(w, IDC_ABOUT_VERSION)) {
          aboutIcon = reinterpret_cast<HICON>(SendDlgItemMessageW(w, IDC_ABOUT_ICON, STM_GETIMAGE, IMAGE_ICON, 0));
          PostMessageW(w, WM_COMMAND, IDOK, 0);
          return;
        }
  });
  SendMessageW(window, WM_SYSCOMMAND, IDC_ABOUT, 0);
  closer.join();
  ICONINFO info{};
  ASSERT_NE(aboutIcon.load(), nullptr);
  EXPECT_FALSE(GetIconInfo(aboutIcon.load(), &info)) << "the about box's icon";

  const auto big = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
  const auto small = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
  ASSERT_TRUE(GetIconInfo(big, &info));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  TooltipSet* tips = cellTooltips();
  ASSERT_NE(tips, nullptr);
  HBRUSH brush = tips->ownBrush;
  HWND tooltip = tips->tooltip;
  ASSERT_EQ(GetObjectType(brush), DWORD(OBJ_BRUSH));
  ASSERT_TRUE(closeWindow());
  EXPECT_FALSE(GetIconInfo(big, &info));
  EXPECT_FALSE(GetIconInfo(small, &info));
  EXPECT_EQ(GetObjectType(brush), 0u);
  EXPECT_FALSE(IsWindow(tooltip));
  EXPECT_EQ(cellTooltips(), nullptr);
}
