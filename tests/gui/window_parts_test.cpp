// The window parts in the real window: the clipboard watcher with a stand-in save dialog, the
// save dialog in entry mode answered like a user, the drag-and-drop objects and the move to the
// drop row, the cell tip's size and place, and the window's settings.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <cstring>
#include <sstream>

#include "app/settings.h"
#include "gui_fixture.h"
#include "support/temp_folder.h"
#include "ui/clipboard.h"
#include "ui/drag_drop.h"
#include "ui/logic/save_as_rules.h"
#include "ui/main_window.h"
#include "ui/window_state.h"
#include "ui/resource_ids.h"
#include "ui/save_dialog.h"
#include "ui/timed_box.h"
#include "ui/tooltips.h"
#include "ui/clipboard.h"
#include "ui/drag_drop.h"
#include "ui/save_dialog.h"
#include "ui/tooltips.h"
#include "ui/name_refusal.h"
#include "ui/window_text.h"
#include "urilist/uri_list.h"

namespace {

using Uris = std::vector<std::string>;

// ---- the clipboard with a stand-in save dialog

struct Offer {
  std::string segment, name;
  int rename;
};
std::vector<Offer> offers;
std::vector<int> answers;

int standInDialog(const char* segment, char* name, int, int* rename) {
  offers.push_back(Offer{segment, name, *rename});
  const int answer = answers.empty() ? SAVE_AS_OK : answers.front();
  if (!answers.empty()) answers.erase(answers.begin());
  std::strcpy(scratchEntry.saveFolder, "C:\\dl");
  scratchEntry.referer[0] = '\0';
  return answer;
}

// Puts wide text on the clipboard, owned by another window, as when another program copies.
void copyWide(const std::wstring& wide) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  wmemcpy(static_cast<wchar_t*>(GlobalLock(block)), wide.c_str(), wide.size() + 1);
  GlobalUnlock(block);
  // Another window owns what is copied, as when another program copies.
  static HWND owner = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
}

void copyText(const std::string& text) { copyWide(widen(text.c_str())); }

class ClipboardTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    offers.clear();
    answers.clear();
    clipboardSaveAs = standInDialog;
  }
  void TearDown() override {
    clipboardSaveAs = saveAsDialog;
    GuiTest::TearDown();
  }
  // Copies text and waits for the scan to have offered `dialogs` URIs, and for Wine's own
  // clipboard bridge to have settled (it reports the text once more, a change it misses).
  // The first copy on a fresh display takes Wine seconds; a copy that is to offer nothing
  // waits less (waitMs).
  void copyAndScan(const std::string& text, size_t dialogs, int waitMs = 10000) {
    copyText(text);
    // On a display that Wine has only just started, its bridge to X may take the clipboard
    // back before the copy is seen at all: nothing is offered then, and the text is copied
    // once more, as a user would.
    if (!pumpUntil([&] { return !offers.empty(); }, waitMs / 2)) copyText(text);
    pumpUntil([&] { return offers.size() >= dialogs; }, waitMs);
    // Wine's clipboard bridge reports the text once more a little later, with nothing to
    // wait for: this second is the one fixed wait left, so that report lands in this step.
    pump(1000);
  }
};

TEST_F(ClipboardTest, CopiedLinksAreOfferedAndAdded) {
  ASSERT_TRUE(openWithUris({"http://h/first"}));
  clipboardSkipStartDelay();
  EXPECT_EQ(clipboardWatching(), 1);
  EXPECT_EQ(IsDlgButtonChecked(window, IDC_WATCH_CLIPBOARD), BST_CHECKED);

  copyAndScan("<a href=\"http://h/dir/\">x</a>\r\nhttp://h/q.cgi?a=1", 2);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].name, "dir.htm");
  EXPECT_EQ(offers[0].rename, 1);
  EXPECT_EQ(offers[1].segment, "q.cgi?a=1");
  EXPECT_EQ(offers[1].name, "q.cgi");
  EXPECT_EQ(offers[1].rename, 0);
  EXPECT_EQ(rowUris(), (Uris{"http://h/first", "http://h/dir/<dir.htm>", "http://h/q.cgi?a=1<q.cgi>"}));
  EXPECT_EQ(rowText(1, 2), "C:\\dl");

  // Save all in the first dialog adds the rest without one; Cancel all drops the rest.
  offers.clear();
  answers = {SAVE_AS_SAVE_ALL};
  copyAndScan("http://h/a.zip\nhttp://h/b.zip", 1);
  EXPECT_EQ(offers.size(), 1u);
  EXPECT_EQ(rowCount(), 5);
  EXPECT_EQ(rowText(4, 0), "http://h/b.zip<b.zip>");
  offers.clear();
  answers = {SAVE_AS_CANCEL_ALL};
  copyAndScan("http://h/c.zip\nhttp://h/d.zip", 1);
  EXPECT_EQ(offers.size(), 1u);
  EXPECT_EQ(rowCount(), 5);
}

// A copied link with a character that code page 932 lacks is refused in a box that names it
// (never offered under a look-alike name); the other links of the text are offered as usual.
std::wstring refusedText;
TEST_F(ClipboardTest, ALinkOutsideTheCodePageIsRefusedAndTheRestOffered) {
  ASSERT_TRUE(openWithUris({}));
  clipboardSkipStartDelay();
  refusedText.clear();
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND box = FindWindowW(L"#32770", widen("Korvane - Error").c_str());
    if (!box) return;
    wchar_t text[512] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    refusedText = text;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  copyWide(L"http://h/Jos\u00e9.html\r\nhttp://h/\u8868.zip\r\n");
  pumpUntil([&] { return !offers.empty(); }, 10000);
  pump(1000);  // Wine's clipboard bridge, as copyAndScan
  KillTimer(nullptr, timer);
  EXPECT_NE(refusedText.find(L"http://h/Jos\u00e9.html"), std::wstring::npos) << "the box names the link";
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].segment, "表.zip");
  EXPECT_EQ(rowUris(), Uris{"http://h/表.zip<表.zip>"});
}

TEST_F(ClipboardTest, WatchingOffTakesNothingAndOnAgainTakesTheNextCopy) {
  ASSERT_TRUE(openWithUris({}));
  clipboardSkipStartDelay();
  EXPECT_FALSE(buttonEnabled(IDC_START));
  CheckDlgButton(window, IDC_WATCH_CLIPBOARD, BST_UNCHECKED);
  command(IDC_WATCH_CLIPBOARD);
  copyAndScan("http://h/off", 1, 3000);
  EXPECT_TRUE(offers.empty());
  CheckDlgButton(window, IDC_WATCH_CLIPBOARD, BST_CHECKED);
  command(IDC_WATCH_CLIPBOARD);
  copyAndScan("http://h/on", 1);
  EXPECT_EQ(offers.size(), 1u);
  EXPECT_EQ(rowUris(), Uris{"http://h/on<on>"});
  EXPECT_TRUE(buttonEnabled(IDC_START));
  EXPECT_TRUE(buttonEnabled(IDC_IGNORE));
}

TEST_F(ClipboardTest, TheViewerChainIsPassedOn) {
  ASSERT_TRUE(openWithUris({}));
  HWND next = clipboardNextViewer();
  HWND other = reinterpret_cast<HWND>(0x1234);
  // A window that is not our successor leaves: the message goes on; our successor leaves: the
  // one after it becomes ours.
  SendMessageW(window, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(other), 0);
  EXPECT_EQ(clipboardNextViewer(), next);
  if (next) {
    SendMessageW(window, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(next), reinterpret_cast<LPARAM>(other));
    EXPECT_EQ(clipboardNextViewer(), other);
    SendMessageW(window, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(other), reinterpret_cast<LPARAM>(next));
    EXPECT_EQ(clipboardNextViewer(), next);
  }
}

// ---- the save dialog in entry mode, answered from a thread timer inside its modal loop

struct DialogSeen {
  std::wstring fileName;
  int renameChecked = -1;
  int attachChecked = -1;
  bool saveAllShown = true;
  bool focusInName = false;  // the keyboard is in the file-name box
  int focusId = 0;           // the control id of the window with the focus
};
DialogSeen seen;
std::function<void(HWND dialog, HWND hook)> userActs;
int answerButton = IDOK;
const char* dialogShot = nullptr;  // a picture of the dialog as it first shows, when named

HWND nameBoxOf(HWND dialog) { return GetDlgItem(dialog, cmb13) ? GetDlgItem(dialog, cmb13) : GetDlgItem(dialog, edt1); }

bool acted = false;

// Answers the dialog once it is up: records what it shows, acts like the user, presses the
// answer; presses it again on later ticks while the dialog is still open.
void CALLBACK answerDialog(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = openSaveDialog();
  if (!dialog) return;
  HWND hook = GetParent(findDescendant(dialog, nullptr, nullptr, IDC_SAVE_RENAME, 0, 0, 0, 0));
  if (!hook) return;
  if (!acted) {
    acted = true;
    HWND name = nameBoxOf(dialog);
    HWND focus = GetFocus();
    seen.focusInName = focus && (focus == name || IsChild(name, focus));
    seen.focusId = focus ? GetDlgCtrlID(focus) : 0;
    if (dialogShot) captureWindow(dialog, shotFile(dialogShot));
    wchar_t text[300] = L"";
    GetWindowTextW(name, text, 300);
    seen.fileName = text;
    seen.renameChecked = IsDlgButtonChecked(hook, IDC_SAVE_RENAME) == BST_CHECKED;
    seen.attachChecked = IsDlgButtonChecked(hook, IDC_SAVE_ATTACH) == BST_CHECKED;
    seen.saveAllShown = IsWindowVisible(GetDlgItem(hook, IDC_SAVE_ALL)) != 0;
    if (userActs) {
      userActs(dialog, hook);
      return;  // the answer on the next tick, once the dialog has done what the user asked
    }
  }
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(answerButton, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, answerButton)));
}

void click(HWND hook, int id) { SendMessageW(GetDlgItem(hook, id), BM_CLICK, 0, 0); }

class EntryModeTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    seen = DialogSeen{};
    userActs = nullptr;
    answerButton = IDOK;
    resetSaveAsState();
    dialogShot = nullptr;
  }
  void TearDown() override {
    dialogShot = nullptr;
    GuiTest::TearDown();
  }
  // Double-clicks row (focused first) and answers the dialog.
  void editRow(int row) {
    selectRows({row});
    acted = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 150, answerDialog);
    notify(NM_DBLCLK, row);  // returns once the dialog is closed
    KillTimer(nullptr, timer);
    pumpPending();
  }
  UriEntry entry(int index) {
    UriEntry e{};
    UriEntry* entries = lock(uriList);
    if (entries) {
      e = entries[index];
      unlock(uriList);
    }
    return e;
  }
};

TEST_F(EntryModeTest, NameMarkersOfTheEntry) {
  ASSERT_TRUE(openWithUris({"http://h/x/a.htm /s:" + folder, "http://h/y<a.htm> /s:" + folder,
                            "http://h/z/b.htm /s:" + folder, "http://h/w.cgi?q=1<> /s:" + folder}));
  setResult(0, 2);
  // A done entry without a marker: the rename box is checked, the file box shows S, OK gives
  // "<>" and clears the result.
  editRow(0);
  EXPECT_EQ(seen.renameChecked, 1);
  EXPECT_EQ(seen.fileName, L"a.htm");
  EXPECT_FALSE(seen.saveAllShown);
  EXPECT_EQ(std::string(entry(0).uri), "http://h/x/a.htm<>");
  EXPECT_EQ(entry(0).result, 0);
  EXPECT_EQ(rowText(0, 3), "");
  EXPECT_STREQ(entry(0).saveFolder, folder.c_str());
  // "<a.htm>": shown unchecked, kept.
  editRow(1);
  EXPECT_EQ(seen.renameChecked, 0);
  EXPECT_EQ(seen.fileName, L"a.htm");
  EXPECT_EQ(std::string(entry(1).uri), "http://h/y<a.htm>");
  // Unchecking the rename box gives "<" S ">".
  userActs = [](HWND, HWND hook) { click(hook, IDC_SAVE_RENAME); };
  editRow(2);
  EXPECT_EQ(std::string(entry(2).uri), "http://h/z/b.htm<b.htm>");
  // "<>" with a query: the name proposed without the query, the box checked, "<>" kept.
  userActs = nullptr;
  editRow(3);
  EXPECT_EQ(seen.renameChecked, 1);
  EXPECT_EQ(seen.fileName, L"w.cgi");
  EXPECT_EQ(std::string(entry(3).uri), "http://h/w.cgi?q=1<>");
  // Cancel changes nothing.
  answerButton = IDCANCEL;
  setResult(1, 2);
  editRow(1);
  EXPECT_EQ(std::string(entry(1).uri), "http://h/y<a.htm>");
  EXPECT_EQ(entry(1).result, 2);
}

TEST_F(EntryModeTest, RefererBoxAndFolders) {
  ASSERT_TRUE(openWithUris({"http://h/a.zip /r:http://ref/page /s:" + folder}));
  // 4001 unchecked: the entry keeps no Referer, the history keeps the typed one.
  userActs = [](HWND, HWND hook) { click(hook, IDC_SAVE_ATTACH); };
  editRow(0);
  EXPECT_EQ(seen.attachChecked, 1);
  EXPECT_STREQ(entry(0).referer, "");
  EXPECT_NE(std::strstr(saveAsState.refererHistory, "http://ref/page"), nullptr);
  EXPECT_EQ(saveAsState.attachReferer, 0u);
  EXPECT_EQ(std::string(persistentSettings.recentFolders), folder) << "the dialog's folder joins the history";
  // A file name typed with a drive root keeps "C:\"; the folder goes to the history and Last.
  userActs = [](HWND dialog, HWND) {
    SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(L"C:\\a.zip"));
    SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(L"C:\\a.zip"));
  };
  editRow(0);
  EXPECT_STREQ(entry(0).saveFolder, "C:\\");
  EXPECT_STREQ(persistentSettings.lastFolder, "C:\\");
  userActs = [](HWND dialog, HWND) {
    SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(L"C:\\windows\\a.zip"));
    SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(L"C:\\windows\\a.zip"));
  };
  editRow(0);
  EXPECT_STREQ(entry(0).saveFolder, "C:\\windows");
  EXPECT_STREQ(persistentSettings.lastFolder, "C:\\windows");
  EXPECT_EQ(std::string(persistentSettings.recentFolders).rfind("C:\\windows|", 0), 0u)
      << "the folder the file goes to, not the one the dialog showed: " << persistentSettings.recentFolders;
  // A recent folder chosen from 4002: the dialog goes there and keeps the typed name.
  std::strcpy(persistentSettings.recentFolders, "C:\\users");
  userActs = [](HWND dialog, HWND hook) {
    click(hook, IDC_SAVE_RENAME);
    SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(L"kept.zip"));
    SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(L"kept.zip"));
    SendDlgItemMessageW(hook, IDC_SAVE_RECENT, CB_SETCURSEL, 0, 0);
    SendMessageW(hook, WM_COMMAND, MAKEWPARAM(IDC_SAVE_RECENT, CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(GetDlgItem(hook, IDC_SAVE_RECENT)));
  };
  editRow(0);
  EXPECT_STREQ(entry(0).saveFolder, "C:\\users");
  EXPECT_EQ(std::string(entry(0).uri), "http://h/a.zip<kept.zip>");
}

// The keyboard starts in the file-name box with the name selected, in both modes: Space or
// Enter never answers for the whole copied text, and typing replaces the name. A copied link
// to a folder proposes its folder's name, and OK saves it as it stands.
TEST_F(EntryModeTest, TheKeyboardStartsInTheFileNameBoxInBothModes) {
  ASSERT_TRUE(openWithUris({"http://h/x/a.htm /s:" + folder, "http://h/docs/ /s:" + folder}));
  dialogShot = "save_dialog_entry_focus.bmp";
  editRow(0);
  EXPECT_TRUE(seen.focusInName) << "focus on control " << seen.focusId;
  // An entry of a folder's URI proposes the folder's name too, and OK keeps it following the
  // final location ("<>").
  dialogShot = nullptr;
  editRow(1);
  EXPECT_EQ(seen.fileName, L"docs.htm");
  EXPECT_EQ(std::string(entry(1).uri), "http://h/docs/<>");
  selectRows({1});
  command(IDC_DELETE);  // the copied link's row below is row 1 again
  ASSERT_EQ(rowCount(), 1);

  clipboardSkipStartDelay();
  std::strcpy(persistentSettings.lastFolder, folder.c_str());
  seen = DialogSeen{};
  acted = false;
  dialogShot = "save_dialog_folder_link.bmp";
  const UINT_PTR timer = SetTimer(nullptr, 0, 150, answerDialog);
  copyText("see http://127.0.0.1/docs/manual/\r\n");
  const bool added = pumpUntil([&] { return rowCount() == 2; }, 10000);
  KillTimer(nullptr, timer);
  ASSERT_TRUE(added) << "OK without typing adds the folder's link";
  EXPECT_TRUE(seen.focusInName) << "focus on control " << seen.focusId;
  EXPECT_TRUE(seen.saveAllShown);
  EXPECT_EQ(seen.fileName, L"manual.htm");
  EXPECT_EQ(seen.renameChecked, 1);
  EXPECT_EQ(rowText(1, 0), "http://127.0.0.1/docs/manual/<>");
  EXPECT_EQ(rowText(1, 2), folder);
}

// A folder (or a file name) with characters that code page 932 lacks is refused in a box
// that names it, and the dialog stays open; nothing is created under a look-alike name.
TEST_F(EntryModeTest, AFolderOutsideTheCodePageIsRefusedAndNothingIsMade) {
  const struct {
    const wchar_t* name;
    const wchar_t* lookAlike;
    const char* shot;
  } cases[] = {{L"Jos\u00e9", L"Jose", "save_dialog_refused_jose.bmp"}, {L"\uD55C\uAD6D", L"??", nullptr}};
  ASSERT_TRUE(openWithUris({"http://h/x/a.zip /s:" + folder}));
  const std::wstring wideFolder = widen(folder.c_str());
  for (const auto& c : cases) {
    const std::wstring chosen = wideFolder + L"\\" + c.name;
    ASSERT_TRUE(CreateDirectoryW(chosen.c_str(), nullptr));
    static std::wstring typed;
    static std::wstring boxText;
    static const char* shot;
    static int step;
    typed = chosen + L"\\a.zip";
    boxText.clear();
    shot = c.shot;
    step = 0;
    selectRows({0});
    // Types the path and presses OK; answers the box that comes up, then cancels the dialog.
    const UINT_PTR timer = SetTimer(nullptr, 0, 150, [](HWND, UINT, UINT_PTR, DWORD) {
      HWND dialog = openSaveDialog();
      if (!dialog) return;
      HWND box = nullptr;
      for (HWND w = FindWindowW(L"#32770", widen("Korvane - Error").c_str()); w;
           w = FindWindowExW(nullptr, w, L"#32770", widen("Korvane - Error").c_str()))
        if (GetWindow(w, GW_OWNER) == dialog) box = w;
      if (step == 0) {
        SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(typed.c_str()));
        SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(typed.c_str()));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        step = 1;
      } else if (step == 1 && box) {
        wchar_t text[512] = L"";
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        boxText = text;
        if (shot) captureWindow(box, shotFile(shot));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        step = 2;
      } else if (step == 2 && !box) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        step = 3;
      }
    });
    notify(NM_DBLCLK, 0);
    KillTimer(nullptr, timer);
    EXPECT_EQ(step, 3) << "the dialog stayed open after the box";
    EXPECT_NE(boxText.find(c.name), std::wstring::npos) << "the box names the folder";
    EXPECT_NE(boxText.find(widen(kNameNotInCodePage).substr(0, 6)), std::wstring::npos);
    EXPECT_EQ(GetFileAttributesW((wideFolder + L"\\" + c.lookAlike).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(std::string(entry(0).uri), "http://h/x/a.zip");
    EXPECT_STREQ(entry(0).saveFolder, folder.c_str());
    EXPECT_STREQ(persistentSettings.lastFolder, "");
  }
}

// ---- drag and drop, the objects called directly

POINTL rowPoint(int row) {
  RECT r;
  ListView_GetItemRect(windowState.list, row, &r, LVIR_BOUNDS);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(windowState.list, &p);
  return POINTL{p.x, p.y};
}

struct ForeignData : IDataObject {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** o) override {
    *o = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

Uris ten() {
  Uris uris;
  for (int i = 1; i <= 10; ++i) uris.push_back("http://h/" + std::to_string(i));
  return uris;
}
Uris order(const std::vector<int>& numbers) {
  Uris uris;
  for (int n : numbers) uris.push_back("http://h/" + std::to_string(n));
  return uris;
}

class DragDropTest : public GuiTest {
 protected:
  // A drag of the selected rows that ends at `point` with the effect the target chose.
  DWORD dropAt(POINTL point) {
    DWORD effect = DROPEFFECT_MOVE;
    listDropTarget.DragEnter(&listDataObject, MK_LBUTTON, point, &effect);
    effect = DROPEFFECT_MOVE;
    listDropTarget.DragOver(MK_LBUTTON, point, &effect);
    DWORD dropped = DROPEFFECT_MOVE;
    listDropTarget.Drop(&listDataObject, 0, point, &dropped);
    if (dropped & DROPEFFECT_MOVE) {
      SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_MOVE_TO_DROP, 0), 0);
      SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_MOVE_TO_DROP, 0), 1);
    }
    return dropped;
  }
};

TEST_F(DragDropTest, ObjectsAnswerAsTheirInterfaces) {
  ASSERT_TRUE(openWithUris(ten()));
  EXPECT_EQ(dropTargetRegistered(), 1);
  char name[32];
  std::snprintf(name, sizeof name, "Korvane_%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
  wchar_t registered[64] = L"";
  GetClipboardFormatNameW(listDataObject.format, registered, 64);
  EXPECT_EQ(std::wstring(registered), widen(name));
  EXPECT_EQ(listDropTarget.format, listDataObject.format);

  FORMATETC ours{listDataObject.format, nullptr, DVASPECT_CONTENT, -1, TYMED_NULL};
  FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  FORMATETC oursByHandle{listDataObject.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(listDataObject.QueryGetData(&ours), S_OK);
  EXPECT_EQ(listDataObject.QueryGetData(&text), DV_E_FORMATETC);
  EXPECT_EQ(listDataObject.QueryGetData(&oursByHandle), DV_E_FORMATETC);
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(listDataObject.GetData(&ours, &medium), S_OK);
  EXPECT_EQ(medium.tymed, DWORD(TYMED_NULL));
  IEnumFORMATETC* formats = reinterpret_cast<IEnumFORMATETC*>(1);
  EXPECT_EQ(listDataObject.EnumFormatEtc(DATADIR_GET, &formats), E_NOTIMPL);
  EXPECT_EQ(formats, nullptr);
  EXPECT_EQ(listDataObject.DAdvise(&ours, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  void* object = nullptr;
  const LONG count = listDataObject.refCount;
  EXPECT_EQ(listDataObject.QueryInterface(IID_IDataObject, &object), S_OK);
  EXPECT_EQ(object, static_cast<IDataObject*>(&listDataObject));
  EXPECT_EQ(listDataObject.refCount, count + 1);
  listDataObject.Release();
  EXPECT_EQ(listDataObject.QueryInterface(IID_IDropTarget, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(listDropSource.GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);

  // Text from another program is refused; so is a point outside the rectangle.
  ForeignData foreign;
  DWORD effect = DROPEFFECT_MOVE | DROPEFFECT_COPY;
  EXPECT_NE(listDropTarget.DragEnter(&foreign, MK_LBUTTON, rowPoint(2), &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  effect = DROPEFFECT_MOVE;
  listDropTarget.DragOver(MK_LBUTTON, rowPoint(2), &effect);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  listDropTarget.DragLeave();
  EXPECT_EQ(rowCount(), 10);

  const POINTL inside = rowPoint(3);
  RECT limit{inside.x - 50, inside.y - 40, inside.x + 50, inside.y + 40};
  listDropTarget.targetRect = &limit;
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ(listDropTarget.DragEnter(&listDataObject, MK_LBUTTON, POINTL{limit.left - 1, inside.y}, &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  EXPECT_EQ(rowCount(), 11) << "the placeholder row after the last entry";
  // The bands: a point in the top band asks for scrolling (once it stays there).
  effect = DROPEFFECT_MOVE;
  listDropTarget.DragOver(0, POINTL{inside.x, limit.top + 2}, &effect);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_MOVE | DROPEFFECT_SCROLL));
  EXPECT_EQ(listDropTarget.edgeZone, 2);
  effect = DROPEFFECT_MOVE;
  listDropTarget.DragOver(0, inside, &effect);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_MOVE));
  EXPECT_EQ(listDropTarget.edgeZone, 0);
  listDropTarget.DragLeave();
  listDropTarget.targetRect = nullptr;
  EXPECT_EQ(rowCount(), 10);
}

TEST_F(DragDropTest, SelectedRowsMoveInFrontOfTheDropRow) {
  ASSERT_TRUE(openWithUris(ten()));
  selectRows({1, 3});
  EXPECT_TRUE(dropAt(rowPoint(5)) & DROPEFFECT_MOVE);
  EXPECT_EQ(entryUris(), order({1, 3, 5, 2, 4, 6, 7, 8, 9, 10}));
  EXPECT_EQ(rowUris(), entryUris());
  EXPECT_EQ(rowCount(), 10);

  // Onto the placeholder row: to the end.
  selectRows({0, 1});
  RECT last;
  ListView_GetItemRect(windowState.list, 9, &last, LVIR_BOUNDS);
  POINT below{(last.left + last.right) / 2, last.bottom + (last.bottom - last.top) / 2};
  ClientToScreen(windowState.list, &below);
  dropAt(POINTL{below.x, below.y});
  EXPECT_EQ(entryUris(), order({5, 2, 4, 6, 7, 8, 9, 10, 1, 3}));

  // Onto a selected row: it stays, the others gather in front of it.
  selectRows({0, 4, 7});
  dropAt(rowPoint(4));
  EXPECT_EQ(entryUris(), order({2, 4, 6, 5, 10, 7, 8, 9, 1, 3}));
}

TEST_F(DragDropTest, CancelledDragMovesNothing) {
  ASSERT_TRUE(openWithUris(ten()));
  selectRows({1, 3});
  DWORD effect = DROPEFFECT_MOVE;
  listDropTarget.DragEnter(&listDataObject, MK_LBUTTON, rowPoint(6), &effect);
  listDropTarget.DragOver(MK_LBUTTON, rowPoint(6), &effect);
  EXPECT_EQ(rowCount(), 11);
  // The drop row is marked with an insert mark in front of it (the list view's own where it
  // takes one; Wine's does not, and the window draws the line itself).
  EXPECT_EQ(dropMarkRow(), 6);
  LVINSERTMARK mark{sizeof mark, 0, -1, 0};
  const bool listMarks = ListView_GetInsertMark(windowState.list, &mark);
  if (listMarks) {
    EXPECT_EQ(mark.iItem, 6);
  }
  // Below the last row (the placeholder): after the last entry.
  RECT last;
  ListView_GetItemRect(windowState.list, 9, &last, LVIR_BOUNDS);
  POINT below{(last.left + last.right) / 2, last.bottom + (last.bottom - last.top) / 2};
  ClientToScreen(windowState.list, &below);
  listDropTarget.DragOver(MK_LBUTTON, POINTL{below.x, below.y}, &effect);
  EXPECT_EQ(dropMarkRow(), 10);
  if (listMarks && ListView_GetInsertMark(windowState.list, &mark)) {
    EXPECT_EQ(mark.iItem, 9);
    EXPECT_EQ(mark.dwFlags, DWORD(LVIM_AFTER));
  }
  // Drawn: the pixels of the line above row 6 are the mark's black.
  listDropTarget.DragOver(MK_LBUTTON, rowPoint(6), &effect);
  UpdateWindow(windowState.list);
  RECT six;
  ListView_GetItemRect(windowState.list, 6, &six, LVIR_BOUNDS);
  HDC dc = GetDC(windowState.list);
  EXPECT_EQ(GetPixel(dc, 40, six.top), RGB(0, 0, 0)) << "the line in front of the drop row";
  ReleaseDC(windowState.list, dc);
  // Escape: the source cancels, the system leaves the target.
  listDropSource.startButtons = -1;
  EXPECT_EQ(listDropSource.QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(listDropSource.QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);
  EXPECT_EQ(listDropSource.startButtons, -1);
  listDropTarget.DragLeave();
  EXPECT_EQ(rowCount(), 10);
  EXPECT_EQ(entryUris(), ten());
  EXPECT_EQ(dropMarkRow(), -1) << "the mark goes with the drag";
}

// While rows are dragged no cell tip shows, nor after the drop on the cell the pointer rests
// on; the next cell it reaches shows its tip again.
TEST_F(DragDropTest, NoCellTipDuringAndRightAfterADrag) {
  ASSERT_TRUE(openWithUris(ten()));
  TooltipSet* set = cellTooltips();
  ASSERT_NE(set, nullptr);
  LRESULT result = 0;
  NMHDR show{set->tooltip, reinterpret_cast<UINT_PTR>(windowState.list), UINT(TTN_SHOW)};
  NMHDR pop{set->tooltip, reinterpret_cast<UINT_PTR>(windowState.list), UINT(TTN_POP)};
  // Points in the first column, whose cells the tips are asked for.
  auto firstCell = [](int row) {
    POINTL p = rowPoint(row);
    RECT r;
    ListView_GetItemRect(windowState.list, row, &r, LVIR_BOUNDS);
    POINT left{r.left + 10, 0};
    ClientToScreen(windowState.list, &left);
    p.x = left.x;
    return p;
  };
  const POINTL start = firstCell(2);
  SetCursorPos(start.x, start.y);
  listHotTrack(window, 2, 0);
  tooltipNotify(window, &show, result);
  ASSERT_NE(set->popup, nullptr) << "a tip before the drag";

  holdCellTips(1);  // the drag begins
  EXPECT_EQ(set->popup, nullptr) << "the tip goes when the drag begins";
  listHotTrack(window, 5, 0);
  tooltipNotify(window, &show, result);
  EXPECT_EQ(set->popup, nullptr) << "during the drag";
  const POINTL end = firstCell(5);
  SetCursorPos(end.x, end.y);
  // Wine moves the X pointer on its own time: the drop reads where the pointer is.
  ASSERT_TRUE(pumpUntil(
      [&] {
        POINT at;
        return GetCursorPos(&at) && at.x == end.x && at.y == end.y;
      },
      5000));
  holdCellTips(0);  // dropped on row 5
  listHotTrack(window, 5, 0);
  tooltipNotify(window, &show, result);
  EXPECT_EQ(set->popup, nullptr) << "after the drop, on the same cell";
  listHotTrack(window, 6, 0);
  tooltipNotify(window, &show, result);
  EXPECT_NE(set->popup, nullptr) << "on the next cell";
  EXPECT_STREQ(cellTipText(), "http://h/7");
  tooltipNotify(window, &pop, result);
}

// ---- the cell tip

TEST_F(GuiTest, CellTipIsSizedToTheTextAndStaysOnScreenOffThePointer) {
  const std::string shortUri = "http://h/short";
  std::string longUri = "http://h/";
  for (int i = 0; i < 40; ++i) longUri += "segment" + std::to_string(i) + "/";
  ASSERT_TRUE(openWithUris({shortUri, longUri}));
  TooltipSet* set = cellTooltips();
  ASSERT_NE(set, nullptr);
  RECT desktop;
  GetWindowRect(GetDesktopWindow(), &desktop);

  struct Case {
    int row;
    POINT pointer;
  } cases[] = {{0, {200, 200}}, {1, {300, 300}}, {1, {desktop.right - 5, desktop.bottom - 5}}};
  for (const Case& c : cases) {
    SetCursorPos(c.pointer.x, c.pointer.y);
    POINT pointer;
    pumpUntil([&] { return GetCursorPos(&pointer) && pointer.x == c.pointer.x && pointer.y == c.pointer.y; }, 2000);
    listHotTrack(window, c.row, 0);
    NMHDR show{set->tooltip, reinterpret_cast<UINT_PTR>(windowState.list), UINT(TTN_SHOW)};
    LRESULT result = 0;
    ASSERT_EQ(tooltipNotify(window, &show, result), 1);
    ASSERT_NE(set->popup, nullptr) << c.row;
    EXPECT_STREQ(cellTipText(), c.row == 0 ? shortUri.c_str() : longUri.c_str());
    RECT r;
    GetWindowRect(set->popup, &r);
    // Measured with the pop-up's font: one line exactly as wide as the text plus '@'.
    HDC dc = GetDC(set->popup);
    HGDIOBJ old = SelectObject(dc, set->font);
    SIZE text, at;
    const std::wstring wide = widen(c.row == 0 ? shortUri.c_str() : longUri.c_str());
    GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &text);
    GetTextExtentPoint32W(dc, L"@", 1, &at);
    SelectObject(dc, old);
    ReleaseDC(set->popup, dc);
    if (c.row == 0) {
      EXPECT_EQ(r.right - r.left, text.cx + at.cx + 4);
      EXPECT_EQ(r.bottom - r.top, text.cy + 4);
    } else {
      EXPECT_LE(r.right - r.left, 500 + at.cx + 4);
      EXPECT_GE(r.bottom - r.top, 2 * text.cy + 4) << "a long text wraps";
      EXPECT_EQ((r.bottom - r.top - 4) % text.cy, 0);
    }
    EXPECT_GE(r.left, desktop.left);
    EXPECT_LE(r.right, desktop.right);
    EXPECT_LE(r.bottom, desktop.bottom);
    const bool covers = pointer.x >= r.left && pointer.x <= r.right && pointer.y >= r.top && pointer.y <= r.bottom;
    EXPECT_FALSE(covers) << pointer.x << "," << pointer.y << " in " << r.left << "," << r.top << "-" << r.right << ","
                         << r.bottom;
    NMHDR pop{set->tooltip, reinterpret_cast<UINT_PTR>(windowState.list), UINT(TTN_POP)};
    tooltipNotify(window, &pop, result);
    EXPECT_EQ(set->popup, nullptr);
  }
  // No row under the pointer: no text, no tip.
  listHotTrack(window, -1, -1);
  EXPECT_EQ(tooltipColor(set, nullptr, window), nullptr);
}

// ---- the window's settings

TEST_F(GuiTest, StoredRectangleIsFittedOntoTheDesktop) {
  RECT desktop;
  GetWindowRect(GetDesktopWindow(), &desktop);
  struct Case {
    RECT stored;
    RECT shown;
  } cases[] = {
      {{-50, 20, 550, 420}, {0, 20, 600, 420}},
      {{desktop.right - 100, desktop.bottom - 100, desktop.right + 500, desktop.bottom + 300},
       {desktop.right - 600, desktop.bottom - 400, desktop.right, desktop.bottom}},
      {{-10, -10, desktop.right + 10, desktop.bottom + 10}, {0, 0, desktop.right, desktop.bottom}},
  };
  for (const Case& c : cases) {
    std::ostringstream ini;
    ini << "[Window]\r\nLeft=" << c.stored.left << "\r\nTop=" << c.stored.top << "\r\nRight=" << c.stored.right
        << "\r\nBottom=" << c.stored.bottom << "\r\n";
    writeTestFile(settingsFile, ini.str());
    resetPersistentSettings();
    ASSERT_TRUE(openWithUris({"http://h/a"}));
    RECT r;
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, c.shown.left);
    EXPECT_EQ(r.top, c.shown.top);
    EXPECT_EQ(r.right, c.shown.right);
    EXPECT_EQ(r.bottom, c.shown.bottom);
    ASSERT_TRUE(closeWindow());
  }
}

TEST_F(GuiTest, MinimizedKeepsTheRectangleAndAZeroWidthColumnStopsTheWidths) {
  writeTestFile(settingsFile,
                "[Window]\r\nColumn0=111\r\nColumn1=22\r\nColumn2=133\r\nColumn3=144\r\n"
                "Left=10\r\nTop=20\r\nRight=610\r\nBottom=420\r\n");
  ASSERT_TRUE(openWithUris({"http://h/a"}));
  EXPECT_EQ(ListView_GetColumnWidth(windowState.list, 0), 111);
  ListView_SetColumnWidth(windowState.list, 0, 150);
  ListView_SetColumnWidth(windowState.list, 2, 0);
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(pumpUntil([&] { return IsIconic(window) != 0; }, 5000));
  ASSERT_TRUE(closeWindow());
  const std::string ini = readTestFile(settingsFile);
  EXPECT_NE(ini.find("Column0=150"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Column1=22"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Column2=133"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Column3=144"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Left=10\r\nTop=20\r\nRight=610\r\nBottom=420"), std::string::npos) << ini;
}

}  // namespace
