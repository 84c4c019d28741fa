// The timed message box, the window finder and the about box, on the real main window.
#include <atomic>
#include <thread>

#include "gui_fixture.h"

#include <commctrl.h>
#include "ui/about_box.h"
#include "ui/main_window.h"
#include "ui/window_state.h"
#include "ui/resource_ids.h"
#include "ui/timed_box.h"
#include "ui/window_text.h"

namespace {

// Waits on another thread for a dialog box with the title (code page 932) to appear.
HWND waitForBox(const char* title, int timeoutMs = 5000) {
  const std::wstring wide = widen(title);
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (HWND box = FindWindowW(L"#32770", wide.c_str())) return box;
    Sleep(5);
  }
  return nullptr;
}

}  // namespace

TEST_F(GuiTest, TimedMessageBoxReturnsTheUsersChoiceOrClosesItself) {
  // The user answers No before the time is up.
  std::thread user([] {
    HWND box = waitForBox("Korvane - 質問");
    if (box) PostMessageW(box, WM_COMMAND, IDNO, reinterpret_cast<LPARAM>(GetDlgItem(box, IDNO)));
  });
  EXPECT_EQ(timedMessageBox(nullptr, "続けますか?", "Korvane - 質問", MB_YESNO, 20000, IDYES, nullptr, nullptr), IDNO);
  user.join();

  // Nobody answers: the watcher closes it and presses the button.
  const DWORD start = GetTickCount();
  EXPECT_EQ(timedMessageBox(TIMED_HIDDEN_OWNER, "閉じます", "Korvane - Error", MB_OK, 300, IDCANCEL, nullptr, nullptr),
            TIMED_CLOSED);
  EXPECT_LT(GetTickCount() - start, 5000u);

  // The user counts as active when the last input is more recent than the time-out.
  EXPECT_EQ(timedMessageBox(TIMED_HIDDEN_OWNER, "入力", "Korvane", MB_OK | TIMED_CLOSE_ON_ACTIVITY, 0x7FFFFFFF, IDOK,
                            nullptr, nullptr),
            TIMED_USER_ACTIVE);

  // The control table renames a button; the box is shown under its real caption.
  static const TimedBoxControl rename[] = {{IDOK, 0, 2, "了解"}, {0, 0, 0, nullptr}};
  std::atomic<bool> renamed{false};
  std::thread check([&] {
    HWND box = waitForBox("Korvane - 通知");
    for (int i = 0; box && i < 200 && !renamed; ++i, Sleep(5)) renamed = itemText(box, IDOK) == "了解";
    if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(timedMessageBox(nullptr, "本文", "Korvane - 通知", MB_OK, 0, 0, nullptr, rename), IDOK);
  check.join();
  EXPECT_TRUE(renamed.load());
}

TEST_F(GuiTest, FindDescendantSkipsAndFindsByPoint) {
  ASSERT_TRUE(openWithUris({"http://h/a"}));
  // Depth-first in template order: the group box, then the check boxes 1000, 1001, ...
  EXPECT_EQ(windowText(findDescendant(window, "BUTTON", nullptr, 0, 0, 0, 0, 0)), "ログ保存(&L)");
  EXPECT_EQ(findDescendant(window, "button", nullptr, 0, 0, 0, 0, 2), GetDlgItem(window, IDC_LOG_HEADER));
  EXPECT_EQ(findDescendant(window, nullptr, "開始", 0, 0, 0, 1, 0), GetDlgItem(window, IDC_START));
  EXPECT_EQ(findDescendant(window, "button", nullptr, IDC_STOP, 0, 0, 0, 0), GetDlgItem(window, IDC_STOP));
  EXPECT_EQ(findDescendant(window, "sysheader32", nullptr, 0, 0, 0, 0, 0), ListView_GetHeader(windowState.list));
  EXPECT_EQ(findDescendant(window, "nosuchclass", nullptr, 0, 0, 0, 0, 0), nullptr);

  RECT outer, start, list;
  GetWindowRect(window, &outer);
  GetWindowRect(GetDlgItem(window, IDC_START), &start);
  GetWindowRect(windowState.list, &list);
  // A point given from the top left edge, and one given from the bottom right edge.
  EXPECT_EQ(findDescendant(window, "button", nullptr, 0, start.left - outer.left + 3, start.top - outer.top + 3, 0, 0),
            GetDlgItem(window, IDC_START));
  EXPECT_EQ(findDescendant(window, "listview", nullptr, 0, list.right - 5 - outer.right, list.bottom - 5 - outer.bottom,
                           0, 0),
            windowState.list);
  // The edges belong to the rectangle.
  EXPECT_EQ(findDescendant(window, "button", nullptr, 0, start.left - outer.left, start.top - outer.top, 0, 0),
            GetDlgItem(window, IDC_START));
}

TEST_F(GuiTest, AboutBoxClosesOnlyWithOk) {
  ASSERT_TRUE(openWithUris({"http://h/a"}));
  std::atomic<bool> stayedOpen{false};
  std::string version, notice;
  std::thread user([&] {
    HWND box = nullptr;
    for (int i = 0; i < 1000 && !box; ++i, Sleep(5)) {
      HWND candidate = FindWindowW(L"#32770", nullptr);
      for (; candidate; candidate = FindWindowExW(nullptr, candidate, L"#32770", nullptr))
        if (GetDlgItem(candidate, IDC_ABOUT_VERSION)) box = candidate;
    }
    if (!box) return;
    version = itemText(box, IDC_ABOUT_VERSION);
    notice = itemText(box, IDC_ABOUT_NOTICE);
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);  // Escape
    Sleep(300);
    stayedOpen = IsWindow(box) && IsWindowVisible(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(window, WM_SYSCOMMAND, IDC_ABOUT, 0);  // returns when the box is closed
  user.join();
  EXPECT_TRUE(stayedOpen.load());
  EXPECT_EQ(version, "2.00");
  EXPECT_FALSE(notice.empty());
}
