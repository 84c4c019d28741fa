// Pictures of the main window for a person to look at: rows done, refused, ignored and in
// progress, at the dialog's own size and enlarged. Written as BMP files into the folder named
// by KORVANE_GUI_SHOTS (tests/gui/run turns them into PNG files); skipped without it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "gui_fixture.h"

#include <commctrl.h>
#include "support/http_test_server.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/window_state.h"
#include "ui/resource_ids.h"
#include "ui/window_text.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"
#include "front/front.h"

TEST_F(GuiTest, ScreenshotOfRowsInSeveralStates) {
  const char* shots = std::getenv("KORVANE_GUI_SHOTS");
  if (!shots || !*shots) GTEST_SKIP() << "KORVANE_GUI_SHOTS names no folder";
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  server.addConnection(ServerScript().respond(okResponse("done")));
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 404 Not Found", {}, "no such file")));
  ServerScript slow;
  slow.expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 10000"}));
  slow.sendInPieces(std::string(4200, 'x'), 600, 50).stall();
  server.addConnection(slow);
  // Stored column widths wide enough to show every column.
  writeTestFile(settingsFile, "[Window]\r\nColumn0=170\r\nColumn1=100\r\nColumn2=90\r\nColumn3=120\r\n");
  ASSERT_TRUE(
      openWithUris({server.url("/download/report.pdf"), server.url("/download/missing.zip") + " /r:http://127.0.0.1/",
                    server.url("/download/skipped.iso") + " /s:保存先", server.url("/download/large.bin"),
                    server.url("/download/日本語のファイル.txt")}));
  selectRows({2});
  command(IDC_IGNORE);
  selectRows({});
  command(IDC_START);
  ASSERT_TRUE(pumpUntil([&] { return rowText(3, 3) == " 42%"; }));
  pump(300);  // a picture: the X server draws what the window painted in its own time
  UpdateWindow(window);
  EXPECT_TRUE(captureWindow(window, std::string(shots) + "\\main_window.bmp"));

  // Larger: the URI and status lines and the list follow the window's size.
  SetWindowPos(window, nullptr, 0, 0, 900, 480, SWP_NOMOVE | SWP_NOZORDER);
  pump(300);  // a picture: the X server draws what the window painted in its own time
  UpdateWindow(window);
  RECT client, list;
  GetClientRect(window, &client);
  GetWindowRect(windowState.list, &list);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&list), 2);
  EXPECT_EQ(client.right - list.right, mainWindow.rightMargin);
  EXPECT_EQ(client.bottom - list.bottom, mainWindow.bottomMargin);
  EXPECT_TRUE(captureWindow(window, std::string(shots) + "\\main_window_large.bmp"));
  command(IDC_STOP);
}

// Four entries at once (/parallel:4): each running row shows its own progress in its Result
// cell, all at the same time; a picture of it when KORVANE_GUI_SHOTS names a folder.
TEST_F(GuiTest, FourRunningRowsShowTheirOwnProgress) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  // Entry k receives k * 21 % of its 10000 bytes, then the server sends nothing more.
  server.setRouter([](const std::string& request) {
    const size_t at = request.find("/part");
    const int k = at == std::string::npos ? 1 : request[at + 5] - '0';
    ServerScript steps;
    steps.send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 10000"}));
    steps.sendInPieces(std::string(size_t(2100 * k), 'x'), 700, 30).stall();
    return steps;
  });
  writeTestFile(settingsFile, "[Window]\r\nColumn0=170\r\nColumn1=60\r\nColumn2=90\r\nColumn3=120\r\n");
  ASSERT_TRUE(openWithUris(
      {server.url("/download/part1.bin"), server.url("/download/part2.bin"), server.url("/download/part3.bin"),
       server.url("/download/part4.bin"), server.url("/download/part5.bin")},
      "/parallel:4"));
  command(IDC_START);
  const char* const wanted[] = {" 21%", " 42%", " 63%", " 84%"};
  ASSERT_TRUE(pumpUntil([&] {
    for (int k = 0; k < 4; ++k)
      if (rowText(k, 3) != wanted[k]) return false;
    return true;
  })) << rowText(0, 3)
      << "|" << rowText(1, 3) << "|" << rowText(2, 3) << "|" << rowText(3, 3);
  EXPECT_EQ(rowText(4, 3), "");  // the fifth waits for a worker
  const std::string uri = controlText(IDC_URI_FIELD);
  EXPECT_NE(uri.find("/download/part"), std::string::npos) << uri;
  const char* shots = std::getenv("KORVANE_GUI_SHOTS");
  if (shots && *shots) {
    pump(300);  // a picture: the X server draws what the window painted in its own time
    UpdateWindow(window);
    EXPECT_TRUE(captureWindow(window, std::string(shots) + "\\parallel_rows.bmp"));
  }
  command(IDC_STOP);
  ASSERT_TRUE(pumpUntil([] { return runState.idle.load() == 1; }));
  pump(200);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rowText(k, 3), "中断") << k;
}

// The about box and the popup menu, each captured from another thread while it is open.
TEST_F(GuiTest, ScreenshotOfTheAboutBoxAndThePopupMenu) {
  const char* shots = std::getenv("KORVANE_GUI_SHOTS");
  if (!shots || !*shots) GTEST_SKIP() << "KORVANE_GUI_SHOTS names no folder";
  ASSERT_TRUE(openWithUris({"http://h/a.txt", "http://h/b.txt"}));
  const std::string folderOfShots = shots;
  // The first visible top-level window of the class (for dialogs, one with the about box's
  // version text) is captured, then closed.
  auto captureOpen = [&](const wchar_t* className, const char* name, std::atomic<bool>& captured) {
    const bool menu = std::wstring(className) == L"#32768";
    return std::thread([&, className, name, menu] {
      HWND found = nullptr;
      for (int i = 0; i < 1000 && !found; ++i, Sleep(5))
        for (HWND w = FindWindowW(className, nullptr); w && !found; w = FindWindowExW(nullptr, w, className, nullptr))
          if (IsWindowVisible(w) && (menu || GetDlgItem(w, IDC_ABOUT_VERSION))) found = w;
      if (!found) return;
      Sleep(400);
      captured = captureWindow(found, folderOfShots + "\\" + name);
      if (menu) {
        PostMessageW(found, WM_KEYDOWN, VK_ESCAPE, 0);
        Sleep(500);
        if (IsWindowVisible(found)) PostMessageW(window, WM_CANCELMODE, 0, 0);
      } else {
        PostMessageW(found, WM_COMMAND, IDOK, 0);
      }
    });
  };
  std::atomic<bool> aboutCaptured{false}, menuCaptured{false};
  std::thread about = captureOpen(L"#32770", "about_box.bmp", aboutCaptured);
  SendMessageW(window, WM_SYSCOMMAND, IDC_ABOUT, 0);
  about.join();
  EXPECT_TRUE(aboutCaptured.load());

  selectRows({1});
  std::thread menu = captureOpen(L"#32768", "popup_menu.bmp", menuCaptured);
  RECT list;
  GetWindowRect(windowState.list, &list);
  POINT at{list.left + 120, list.top + 60};
  SetCursorPos(at.x, at.y);
  notify(NM_RCLICK, 1, 0);
  menu.join();
  EXPECT_TRUE(menuCaptured.load());
}

// The question at closing when the list cannot be written, as the user meets it: the real
// boxes, captured from another thread; Cancel keeps the window.
TEST_F(GuiTest, ScreenshotOfTheClosingQuestion) {
  const char* shots = std::getenv("KORVANE_GUI_SHOTS");
  if (!shots || !*shots) GTEST_SKIP() << "KORVANE_GUI_SHOTS names no folder";
  const std::string gone = pathIn(folder, "gone");
  ASSERT_TRUE(open("/f:" + pathIn(gone, "list.lst")));
  UriEntry added{};
  std::strcpy(added.uri, "http://h/added");
  ASSERT_EQ(appendOne(uriList, added), 1);
  ASSERT_EQ(frontAddRow(0, 0), 1);
  const std::string file = shotFile("closing_question.bmp");
  std::atomic<bool> captured{false};
  std::thread answerer([&] {
    const std::wstring error = widen("Korvane - Error");
    for (int i = 0; i < 2000 && !captured; ++i, Sleep(10)) {
      if (HWND box = FindWindowW(L"#32770", error.c_str())) PostMessageW(box, WM_COMMAND, IDOK, 0);
      if (HWND question = FindWindowW(L"#32770", L"Korvane")) {
        Sleep(300);
        captured = captureWindow(question, file);
        PostMessageW(question, WM_COMMAND, IDCANCEL, 0);
      }
    }
  });
  showRealBoxes(true);
  const bool closed = closeWindow();
  showRealBoxes(false);
  answerer.join();
  EXPECT_TRUE(captured.load());
  EXPECT_FALSE(closed) << "Cancel keeps the window";
  boxAnswer = IDNO;
}
