// The window program's rules that need no window: combo histories, the clipboard scan with a
// stand-in save dialog, the save dialog's name and folder rules, the drag-and-drop decisions
// and moves, the cell tip's layout and the window's command states. The same cases run in both builds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "front/front.h"
#include "ui/logic/clipboard_scan.h"
#include "ui/logic/combo_history_text.h"
#include "ui/logic/command_states.h"
#include "ui/logic/drop_rules.h"
#include "ui/logic/save_as_rules.h"
#include "ui/logic/tip_layout.h"
#include "urilist/uri_list.h"

namespace {

// Runs tables of inputs through the window's logic functions and compares buffers, return values
// and list contents with the expected ones. Most tests call their function directly and pass the
// code page, since bytes such as 0x7C mean different things in different encodings. The clipboard
// scan tests go through a fixture instead: the scan asks a scripted dialog, which leaves its
// folder and referer in the global scratchEntry, and the outcome is read back from the global
// uriList. The fixture therefore resets that state around each test. The drop tests replace the
// list view with callbacks on plain vectors, and the tip tests replace the font with fixed sizes.
constexpr CodePage SJIS = CODEPAGE_SJIS;
constexpr CodePage UTF8 = CODEPAGE_UTF8;

// The comma goes in only once out has text, so an empty first item leaves no trace: {"", "a"}
// gives "a", while {"a", ""} gives "a,".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// ---- combo histories

struct LoadCase {
  // A bar separates items and a doubled bar stands for one bar inside an item, so "x||y|z" holds
  // the two items "x|y" and "z".
  const char* history;
  const char* items;      // comma-joined
  const char* rewritten;  // the history text afterwards
};

// Duplicates are matched without regard to case and the first spelling wins: in "B|a|b|c|A" the
// later "b" and "A" go, leaving "B|a|c". The same call also rewrites the text, so both the
// returned items and the buffer are checked.
TEST(ComboHistoryTest, LoadTakesItemsAndDropsDuplicatesInPlace) {
  const LoadCase cases[] = {
      {"", "", ""},
      {"a|b|c", "a,b,c", "a|b|c"},
      {"a|b|A", "a,b", "a|b"},
      {"a|A|b", "a,b", "a|b"},
      {"B|a|b|c|A", "B,a,c", "B|a|c"},
      {"x||y|z", "x|y,z", "x||y|z"},
      {"||p", "|p", "||p"},
  };
  for (const LoadCase& c : cases) {
    // takeHistoryItems edits the text it is given, so each case is copied out of its string
    // literal, which must not be written to.
    char history[64];
    std::strcpy(history, c.history);
    EXPECT_EQ(joined(takeHistoryItems(history, UTF8)), c.items) << c.history;
    EXPECT_STREQ(history, c.rewritten) << c.history;
  }
}

// Tests both sides of the limit: the item of 1024 is dropped, the one of 1023 is kept, and the
// short one between them shows that reading goes on after a skip.
TEST(ComboHistoryTest, LoadSkipsAnItemLongerThan1023Characters) {
  std::string text = std::string(1024, 'x') + "|short|" + std::string(1023, 'y');
  std::vector<char> history(text.begin(), text.end());
  // The range constructor copies the characters without a terminator, so the closing NUL has to be
  // added by hand.
  history.push_back('\0');
  const std::vector<std::string> items = takeHistoryItems(history.data(), UTF8);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "short");
  EXPECT_EQ(items[1].size(), 1023u);
}

// The box contents are written with commas because bars occur inside items. A null item is a case
// of its own, and selected is -1 when no row is to be selected.
struct SaveCase {
  const char* box;  // comma-joined, "" = empty
  int remove;
  const char* item;
  const char* boxAfter;
  const char* text;
  int result, selected;
};

// Reverses joined() for the case tables. An empty string gives no items at all, where a plain
// split would give one empty item and the "empty box" case would start with a row in it.
std::vector<std::string> split(const char* joinedItems) {
  std::vector<std::string> items;
  std::string s(joinedItems), item;
  if (s.empty()) return items;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    // With no comma left the count is npos, which makes substr take the rest of the string.
    items.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Saving "b" into a,b,c moves it to the top with result 1. Saving "A" when "a" is already on top
// changes nothing, keeps the old spelling and gives 0. Removing "b" selects index 1, the row that
// took its place, and removing the absent "z" gives 0 and -1.
TEST(ComboHistoryTest, SaveMovesToTheTopOrRemovesAndRebuildsTheText) {
  const SaveCase cases[] = {
      {"a,b,c", 0, "b", "b,a,c", "b|a|c", 1, 0},  {"a,b,c", 0, "a", "a,b,c", "a|b|c", 0, 0},
      {"a,b,c", 0, "A", "a,b,c", "a|b|c", 0, 0},  {"a,b,c", 0, "d", "d,a,b,c", "d|a|b|c", 1, 0},
      {"", 0, "x|y", "x|y", "x||y", 1, 0},        {"a,b,c", 1, "b", "a,c", "a|c", 1, 1},
      {"a,b,c", 1, "z", "a,b,c", "a|b|c", 0, -1}, {"a,b", 0, nullptr, "a,b", "a|b", 0, 0},
  };
  for (const SaveCase& c : cases) {
    std::vector<std::string> items = split(c.box);
    // planComboSave edits items in place, so the history text must be built after it; built
    // earlier, it would still show the old order.
    const ComboSaveEdit edit = planComboSave(items, c.remove, c.item, UTF8);
    char text[4096];
    buildHistoryText(items, text, sizeof text, UTF8);
    EXPECT_EQ(joined(items), c.boxAfter) << c.box << " " << (c.item ? c.item : "null");
    EXPECT_STREQ(text, c.text) << c.box;
    EXPECT_EQ(edit.result, c.result) << c.box;
    EXPECT_EQ(edit.selectIndex, c.selected) << c.box;
  }
}

TEST(ComboHistoryTest, AnItemWithABarReadsBackWhole) {
  std::vector<std::string> items = {"p|q", "r"};
  char text[64];
  buildHistoryText(items, text, sizeof text, UTF8);
  EXPECT_STREQ(text, "p||q|r");
  EXPECT_EQ(joined(takeHistoryItems(text, UTF8)), "p|q,r");
}

TEST(ComboHistoryTest, ATrailByteThatLooksLikeABarIsNotDoubled) {
  // 0x83 0x7C is one katakana character in code page 932; its second byte is '|'.
  std::vector<std::string> items = {"\x83\x7C", "x"};
  char text[64];
  // Bar doubling has to step by whole characters of the code page. A bytewise pass would turn 83
  // 7C into 83 7C 7C, and reading that back would not give the same item.
  buildHistoryText(items, text, sizeof text, SJIS);
  EXPECT_STREQ(text, "\x83\x7C|x");
  const std::vector<std::string> back = takeHistoryItems(text, SJIS);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], "\x83\x7C");
}

// Two limits act differently here. When the next item no longer fits in the buffer the text ends
// there, so "f" is left out although 4003 + 2 bytes would fit in 4096. An item that is too long by
// itself is skipped, and the "b" after it is still written.
TEST(ComboHistoryTest, TheTextStaysWithinMaxLenAndLaterItemsStayInTheBoxOnly) {
  std::vector<std::string> items;
  for (char c = 'a'; c <= 'e'; ++c) items.push_back(std::string(1000, c));
  items.push_back("f");
  char text[4096];
  buildHistoryText(items, text, sizeof text, UTF8);
  EXPECT_EQ(std::strlen(text), 4003u);  // four items of 1000 and three bars; "e" stops the text
  EXPECT_EQ(text[4002], 'd');
  EXPECT_EQ(items.size(), 6u);
  std::vector<std::string> tooLong = {std::string(1020, 'a') + "||||", "b"};  // 1028 after doubling
  buildHistoryText(tooLong, text, sizeof text, UTF8);
  EXPECT_STREQ(text, "b");
}

// ---- the clipboard scan

struct FindCase {
  const char* text;
  const char* uris;  // comma-joined
};

TEST(ClipboardScanTest, FindsUrisByTheStartAndEndRules) {
  const FindCase cases[] = {
      {"<a href=\"http://h/a.htm\">x</a>", "http://h/a.htm"},
      {"xhttp://h/a (http://h/b) ahttps://h/c", ""},
      {"http://h/a", "http://h/a"},
      {" http://h/a\thttp://h/b\r\nhttp://h/c\nhttp://h/d", "http://h/a\thttp://h/b,http://h/c,http://h/d"},
      {"HTTPS://H/X  \t\r\n", "HTTPS://H/X"},
      {"\"https://h/a b\"", "https://h/a b"},
      {"ftp://h/a http://h/>", "http://h/"},
      {"http://a/1\r\nhttp://b/2", "http://a/1,http://b/2"},
      {"see http://h/x?q=1&r=2>more", "http://h/x?q=1&r=2"},
  };
  for (const FindCase& c : cases) {
    std::vector<std::string> found;
    FoundUri uri;
    size_t pos = 0;
    while (findUri(c.text, std::strlen(c.text), pos, uri, UTF8)) {
      // uri.start counts from the beginning of the whole text, not from pos, so it is added to
      // c.text.
      found.push_back(std::string(c.text + uri.start, uri.length));
      // Going on from uri.next is what ends the loop; with pos left alone the same URI would be
      // found again and again.
      pos = uri.next;
    }
    EXPECT_EQ(joined(found), c.uris) << c.text;
  }
}

// room is the number of bytes the name may take without its terminator: "abc.htm" fills a room of
// 7 exactly.
struct ProposeCase {
  CodePage cp;
  const char* uri;
  int room;
  const char* name;
  int rename;
};

// A folder URI takes the folder's name plus ".htm", and a query is left out of the name. The
// extension is kept at the stem's cost: with room 7, "abcdefghijk/" keeps 7 - 4 = 3 letters and
// becomes "abc.htm". In SJIS the same 3 bytes hold only one double-byte character, so that result
// is 6 bytes long.
TEST(ClipboardScanTest, ProposesANameWithinTheRoom) {
  const ProposeCase cases[] = {
      {UTF8, "http://h/dir/", 200, "dir.htm", 1},
      {UTF8, "http://h/dir/?q=1", 200, "dir.htm", 1},
      {UTF8, "http://h/a.cgi?x=1", 200, "a.cgi", 0},
      {UTF8, "http://h/file.zip", 200, "file.zip", 1},
      {UTF8, "http://h/abcdefghij.html", 10, "abcde.htm", 1},
      {UTF8, "http://h/abcdefghij", 5, "abcde", 1},
      {UTF8, "http://h/abcdefghij.c", 5, "abcde", 1},
      {UTF8, "http://h/abcdefghijk/", 7, "abc.htm", 1},
      {UTF8, "http://h/a.zip", 0, "", 1},
      {UTF8, "http://h/", 3, "", 1},
      // A cut never ends on the first byte of a double-byte character.
      {SJIS, "http://h/\x83\x41\x83\x41\x83\x41", 3, "\x83\x41", 1},
      {SJIS, "http://h/\x83\x41\x83\x41/", 7, "\x83\x41.htm", 1},
      {UTF8, "http://h/\xE3\x82\xA2\xE3\x82\xA2", 5, "\xE3\x82\xA2", 1},
  };
  for (const ProposeCase& c : cases) {
    char name[1024];
    // Starts at a value that no case expects, so a proposeName that forgot to set the flag would
    // fail the test.
    int rename = -1;
    proposeName(c.uri, c.room, name, &rename, c.cp);
    EXPECT_STREQ(name, c.name) << c.uri << " " << c.room;
    EXPECT_EQ(rename, c.rename) << c.uri;
  }
  // The name is stored behind the URI as "<name>" in at most 1023 bytes, so 1000 + 2 + 21 = 1023.
  // For the 10-byte URI that sum would leave 1011; the limit of 253 comes from elsewhere and is
  // the smaller one.
  EXPECT_EQ(nameRoom(1000, ""), 21);
  EXPECT_EQ(nameRoom(10, "C:\\dl"), 253);
}

// The stand-in save dialog: records what it was offered, answers from a script.
struct DialogCall {
  std::string segment, name;
  int rename;
};
std::vector<DialogCall> dialogCalls;
std::vector<int> dialogAnswers;
bool shift = false;

// The offer is recorded before anything is changed, and name and rename are handed back as they
// came. The folder and referer go into scratchEntry, where the scan picks them up for the new
// entry.
int standInSaveAs(const char* segment, char* name, int mode, int* rename) {
  EXPECT_EQ(mode, SAVE_AS_CLIPBOARD);
  dialogCalls.push_back(DialogCall{segment, name, *rename});
  // A script that has run out answers OK, so tests that only care about the proposals need no
  // script.
  const int answer = dialogAnswers.empty() ? SAVE_AS_OK : dialogAnswers.front();
  if (!dialogAnswers.empty()) dialogAnswers.erase(dialogAnswers.begin());
  std::strcpy(scratchEntry.saveFolder, "C:\\dl");
  std::strcpy(scratchEntry.referer, "http://ref/");
  return answer;
}
int shiftHeld() { return shift ? 1 : 0; }

std::vector<int> rowsAdded;
// Also checks that the scan adds its rows unselected. The recorded indexes show both how many rows
// were added and in which order.
int recordRow(int index, int selected) {
  EXPECT_EQ(selected, 0);
  rowsAdded.push_back(index);
  return 1;
}
// The table has static lifetime because setFrontEnd is given its address and the tests use it
// until TearDown sets it back to null.
const FrontEnd kRecorder = [] {
  FrontEnd table{};
  table.addRow = recordRow;
  return table;
}();

class ClipboardScanLoopTest : public ::testing::Test {
 protected:
  // The list, the dialog state, the settings and scratchEntry belong to the whole process, so each
  // test has to begin by emptying them. Without the memset, a folder or referer from an earlier
  // test could end up in a new entry.
  void SetUp() override {
    resetUriList(uriList);
    resetSaveAsState();
    resetPersistentSettings();
    std::memset(&scratchEntry, 0, sizeof scratchEntry);
    dialogCalls.clear();
    dialogAnswers.clear();
    rowsAdded.clear();
    shift = false;
    setFrontEnd(&kRecorder);
  }
  void TearDown() override {
    setFrontEnd(nullptr);
    resetUriList(uriList);
  }
  // Returns the number of entries added, which is 0 when the URIs were only collected as referer
  // candidates.
  int scan(const char* text) { return scanClipboardText(text, standInSaveAs, shiftHeld, UTF8); }
  // Writes each entry as uri@folder@referer, joined by commas; the file name shows up as the
  // "<name>" marker inside uri. lock gives null for a list that has no block yet, so the loop and
  // the unlock both depend on e, and such a list reads as "".
  std::string entries() {
    std::string out;
    UriEntry* e = lock(uriList);
    for (int i = 0; e && i < uriList.count.load(); ++i)
      out += std::string(i ? "," : "") + e[i].uri + "@" + e[i].saveFolder + "@" + e[i].referer;
    if (e) unlock(uriList);
    return out;
  }
};

TEST_F(ClipboardScanLoopTest, OkAddsTheEntryWithTheDialogsNameFolderAndReferer) {
  EXPECT_EQ(scan("<a href=\"http://h/a.htm\">x</a>"), 1);
  ASSERT_EQ(dialogCalls.size(), 1u);
  EXPECT_EQ(dialogCalls[0].segment, "a.htm");
  EXPECT_EQ(dialogCalls[0].name, "a.htm");
  // The flag is offered as 1, yet the entry below gets "<a.htm>": a name that is not empty is
  // stored as it is, and the flag matters once the name is empty.
  EXPECT_EQ(dialogCalls[0].rename, 1);
  EXPECT_EQ(entries(), "http://h/a.htm<a.htm>@C:\\dl@http://ref/");
  EXPECT_EQ(rowsAdded, std::vector<int>{0});
}

TEST_F(ClipboardScanLoopTest, ProposalsForAFolderAndAQuery) {
  scan("http://h/dir/\r\nhttp://h/q.cgi?a=1");
  ASSERT_EQ(dialogCalls.size(), 2u);
  EXPECT_EQ(dialogCalls[0].name, "dir.htm");
  EXPECT_EQ(dialogCalls[0].rename, 1);
  EXPECT_EQ(dialogCalls[1].name, "q.cgi");
  EXPECT_EQ(dialogCalls[1].rename, 0);
}

struct AnswerCase {
  // Answers are used up one per dialog, so dialogs also proves that nothing was asked after Save
  // all or Cancel all.
  std::vector<int> answers;
  size_t dialogs;
  const char* entries;
};

TEST_F(ClipboardScanLoopTest, SaveAllCancelAndCancelAll) {
  const char* text = "http://a/1.txt\nhttp://b/2.txt?x=1\nhttp://c/";
  const AnswerCase cases[] = {
      {{SAVE_AS_OK, SAVE_AS_OK, SAVE_AS_OK},
       3,
       "http://a/1.txt<1.txt>@C:\\dl@http://ref/,http://b/2.txt?x=1<2.txt>@C:\\dl@http://ref/,"
       "http://c/<c.htm>@C:\\dl@http://ref/"},
      // Save all: the rest without a dialog, named after the whole last segment.
      {{SAVE_AS_SAVE_ALL},
       1,
       "http://a/1.txt<1.txt>@C:\\dl@http://ref/,http://b/2.txt?x=1<2.txt?x=1>@C:\\dl@http://ref/,"
       "http://c/<>@C:\\dl@http://ref/"},
      {{SAVE_AS_CANCEL, SAVE_AS_CANCEL_ALL}, 2, ""},
      {{SAVE_AS_CANCEL, SAVE_AS_OK, SAVE_AS_CANCEL}, 3, "http://b/2.txt?x=1<2.txt>@C:\\dl@http://ref/"},
  };
  for (const AnswerCase& c : cases) {
    // SetUp runs once per test, not per table row, so the list and the dialog record are emptied
    // here for each case.
    resetUriList(uriList);
    dialogCalls.clear();
    dialogAnswers = c.answers;
    scan(text);
    EXPECT_EQ(dialogCalls.size(), c.dialogs);
    EXPECT_EQ(entries(), c.entries);
  }
}

TEST_F(ClipboardScanLoopTest, ADialogThatClearsTheNameWithRenameGivesTheEmptyMarker) {
  struct Rename {
    // A static member of a local struct can be passed as a plain function, which keeps this
    // special dialog inside the one test that needs it.
    static int saveAs(const char*, char* name, int, int* rename) {
      name[0] = '\0';
      *rename = 1;
      std::strcpy(scratchEntry.saveFolder, "D:\\");
      scratchEntry.referer[0] = '\0';
      return SAVE_AS_OK;
    }
  };
  scanClipboardText("http://h/a", Rename::saveAs, shiftHeld, UTF8);
  EXPECT_EQ(entries(), "http://h/a<>@D:\\@");
}

TEST_F(ClipboardScanLoopTest, ShiftCollectsRefererCandidatesAndAddsNothing) {
  shift = true;
  EXPECT_EQ(scan("http://r/1\r\nhttp://r/2"), 0);
  EXPECT_TRUE(dialogCalls.empty());
  EXPECT_EQ(uriList.count.load(), 0);
  EXPECT_EQ(saveAsState.attachReferer, 1u);
  EXPECT_EQ(saveAsState.candidateFill, 22u);
  EXPECT_STREQ(saveAsState.candidates, "http://r/1");
  EXPECT_STREQ(saveAsState.candidates + 11, "http://r/2");
}

TEST_F(ClipboardScanLoopTest, SameUriTwiceIsAddedTwiceAndAnOverLongOneIsSkipped) {
  // 9 + 1020 = 1029 bytes, over the limit of 1023. It is passed over without a dialog, and the
  // scan carries on with the URI behind it.
  const std::string longUri = "http://h/" + std::string(1020, 'x');
  EXPECT_EQ(scan(("http://h/a\n" + longUri + "\nhttp://h/a").c_str()), 2);
  EXPECT_EQ(dialogCalls.size(), 2u);
  EXPECT_EQ(rowsAdded, (std::vector<int>{0, 1}));
}

TEST_F(ClipboardScanLoopTest, TheNameKeepsTheUriWithin1023Bytes) {
  const std::string uri = "http://h/" + std::string(1010, 'x');  // 1019 bytes: room 2
  EXPECT_EQ(scan(uri.c_str()), 1);
  ASSERT_EQ(dialogCalls.size(), 1u);
  EXPECT_EQ(dialogCalls[0].name.size(), 2u);
  UriEntry* e = lock(uriList);
  ASSERT_NE(e, nullptr);
  // 1019 for the URI, 2 for the name and 2 for the angle brackets make exactly 1023.
  EXPECT_EQ(std::strlen(e[0].uri), 1023u);
  unlock(uriList);
}

// ---- the save dialog's rules

TEST(SaveAsRulesTest, FilterFromTheName) {
  struct FilterCase {
    const char* name;
    // The filter holds NULs between its parts and two at its end, so it is built with an explicit
    // length; without one the string would stop at "htm files". Counted out: 9 + 1 + 5 + 2 = 17.
    std::string filter;
    const char* pattern;
  } cases[] = {
      {"a.htm", std::string("htm files\0*.htm\0\0", 17), "*.htm"},
      {"readme", std::string("readme file\0*.*\0\0", 17), "*.*"},
      {"x.", std::string("x. file\0*.*\0\0", 13), "*.*"},
  };
  for (const FilterCase& c : cases) {
    char filter[64], pattern[16];
    // The returned length includes both closing NULs, so comparing n bytes also checks the double
    // terminator.
    const size_t n = makeSaveFilter(c.name, filter, sizeof filter, pattern, sizeof pattern);
    EXPECT_EQ(std::string(filter, n), c.filter) << c.name;
    EXPECT_STREQ(pattern, c.pattern);
  }
  char small[8], pattern[16];
  // The 17 bytes do not fit in 8, and the function reports this with a length of 0.
  EXPECT_EQ(makeSaveFilter("a.htm", small, sizeof small, pattern, sizeof pattern), 0u);
}

// The path is cut down to its folder in place, and a root keeps its backslash: "C:\\a.htm" leaves
// "C:\\". A file name that differs from the segment only in case takes the segment's spelling, so
// A.HTM becomes a.htm. With rename set, the name comes back empty.
TEST(SaveAsRulesTest, NameAndFolderAfterOk) {
  struct FinishCase {
    const char* path;
    // Index of the file name within path: in "C:\\dl\\a.htm" six characters come before it.
    size_t offset;
    const char* segment;
    const char* name;
    int rename;
    const char* nameAfter;
    const char* folder;
  } cases[] = {
      {"C:\\dl\\a.htm", 6, "a.htm", "a.htm", 0, "a.htm", "C:\\dl"},
      {"C:\\dl\\b.htm", 6, "a.htm", "a.htm", 0, "b.htm", "C:\\dl"},
      {"C:\\a.htm", 3, "a.htm", "", 0, "a.htm", "C:\\"},
      {"C:\\dir\\A.HTM", 7, "a.htm", "", 0, "a.htm", "C:\\dir"},
      {"C:\\dir\\c.htm", 7, "a.htm", "", 0, "c.htm", "C:\\dir"},
      {"C:\\dir\\c.htm", 7, "a.htm", "a.htm", 1, "", "C:\\dir"},
  };
  for (const FinishCase& c : cases) {
    // last begins with other text, so the check below shows that the folder was really stored
    // there.
    char path[292], name[1024], last[292] = "old";
    std::strcpy(path, c.path);
    std::strcpy(name, c.name);
    finishSaveAs(path, c.offset, c.segment, name, c.rename, last, UTF8);
    EXPECT_STREQ(name, c.nameAfter) << c.path;
    EXPECT_STREQ(path, c.folder) << c.path;
    EXPECT_STREQ(last, c.folder) << c.path;
  }
}

// A marker counts only at the very end of the URI, so "<y>/z" and the unclosed "<b" stay part of
// it. Without a marker the name is empty and rename is 1.
TEST(SaveAsRulesTest, NameMarkerSplitAndAppend) {
  struct SplitCase {
    const char* uri;
    const char* uriAfter;
    const char* name;
    int rename;
  } cases[] = {
      {"http://h/x<a.htm>", "http://h/x", "a.htm", 0}, {"http://h/a.cgi?x=1<>", "http://h/a.cgi?x=1", "a.cgi", 1},
      {"http://h/a<>", "http://h/a", "", 1},           {"http://h/a", "http://h/a", "", 1},
      {"http://h/x<y>/z", "http://h/x<y>/z", "", 1},   {"http://h/a<b", "http://h/a<b", "", 1},
  };
  for (const SplitCase& c : cases) {
    char uri[1024], name[1024];
    std::strcpy(uri, c.uri);
    int rename = -1;
    splitNameMarker(uri, name, &rename, UTF8);
    EXPECT_STREQ(uri, c.uriAfter) << c.uri;
    EXPECT_STREQ(name, c.name) << c.uri;
    EXPECT_EQ(rename, c.rename) << c.uri;
  }
  // The marker has to fit within 1023 bytes. 1022 + 2 is too long even for "<>", so the call
  // returns 0 and leaves the URI alone. 1015 + 2 leaves 6 bytes, so the name is cut to "abcdef"
  // and the call still succeeds.
  struct AppendCase {
    std::string uri;
    const char* name;
    int rename, ok;
    std::string after;
  } appends[] = {
      {"u", "a.htm", 0, 1, "u<a.htm>"},
      {"u", "", 1, 1, "u<>"},
      {"u", "", 0, 1, "u"},
      {std::string(1022, 'u'), "", 1, 0, std::string(1022, 'u')},
      {std::string(1015, 'u'), "abcdefghij", 0, 1, std::string(1015, 'u') + "<abcdef>"},
  };
  for (const AppendCase& c : appends) {
    char uri[1024];
    std::strcpy(uri, c.uri.c_str());
    EXPECT_EQ(appendNameMarker(uri, c.name, c.rename, UTF8), c.ok);
    EXPECT_EQ(std::string(uri), c.after);
  }
}

// ---- drag and drop

TEST(DropRulesTest, DropSourceVerdicts) {
  struct Step {
    int escape;
    uint32_t keys;
    DragVerdict verdict;
    int startAfter;
  };
  // The button seen first is remembered, 1 for left and 2 for right, and its release is what
  // drops: the right-button drag ends in a drop even though the left button is down by then. A
  // second button pressed while the first is still held cancels.
  const std::vector<std::vector<Step>> drags = {
      {{0, KEY_LBUTTON, DRAG_GO_ON, 1}, {0, KEY_LBUTTON, DRAG_GO_ON, 1}, {0, 0, DRAG_DROP, -1}},
      {{0, KEY_LBUTTON, DRAG_GO_ON, 1}, {1, KEY_LBUTTON, DRAG_CANCEL, -1}},
      {{0, KEY_LBUTTON, DRAG_GO_ON, 1}, {0, KEY_LBUTTON | KEY_RBUTTON, DRAG_CANCEL, -1}},
      {{0, KEY_RBUTTON | KEY_SHIFT, DRAG_GO_ON, 2}, {0, KEY_RBUTTON, DRAG_GO_ON, 2}, {0, KEY_LBUTTON, DRAG_DROP, -1}},
  };
  for (size_t d = 0; d < drags.size(); ++d) {
    // One variable lasts through all steps of a drag, because continueDrag keeps the starting
    // button in it. It begins at -1 and is back at -1 after a drop or a cancel.
    int start = -1;
    for (const Step& s : drags[d]) {
      EXPECT_EQ(continueDrag(start, s.escape, s.keys), s.verdict) << "drag " << d;
      EXPECT_EQ(start, s.startAfter) << "drag " << d;
    }
  }
}

TEST(DropRulesTest, BandsAndEffects) {
  // Left, top, right, bottom. With bands of 4, x = 104 still lies in the left band and 105 does
  // not; a corner sets two bits. Points on the left and bottom edges count as inside.
  const DropRect rect{100, 200, 300, 400};
  struct BandCase {
    int x, y, bits;
  } bands[] = {
      {200, 300, 0},
      {104, 300, BAND_LEFT},
      {105, 300, 0},
      {200, 204, BAND_TOP},
      {296, 300, BAND_RIGHT},
      {200, 396, BAND_BOTTOM},
      {100, 400, BAND_LEFT | BAND_BOTTOM},
  };
  for (const BandCase& c : bands) EXPECT_EQ(bandBits(rect, 4, c.x, c.y), c.bits) << c.x << "," << c.y;
  EXPECT_EQ(pointInDropRect(rect, 100, 400), 1);
  EXPECT_EQ(pointInDropRect(rect, 99, 300), 0);
  EXPECT_EQ(pointInDropRect(rect, 200, 401), 0);
  // Control asks for a copy and gives no effect when copying is not allowed; it does not fall back
  // to a move. The scroll bit is added only to a real effect, so Control over a band with only
  // moves allowed still gives EFFECT_NONE.
  struct EffectCase {
    uint32_t keys, allowed;
    int bands;
    uint32_t effect;
  } effects[] = {
      {0, EFFECT_MOVE, 0, EFFECT_MOVE},
      {KEY_SHIFT, EFFECT_MOVE, 0, EFFECT_MOVE},
      {KEY_CONTROL, EFFECT_MOVE, 0, EFFECT_NONE},
      {KEY_CONTROL | KEY_SHIFT, EFFECT_MOVE, 0, EFFECT_NONE},
      {KEY_CONTROL, EFFECT_MOVE | EFFECT_COPY, 0, EFFECT_COPY},
      {0, EFFECT_COPY | EFFECT_LINK, 0, EFFECT_COPY},
      {0, EFFECT_LINK, 0, EFFECT_LINK},
      {0, EFFECT_MOVE, BAND_TOP, EFFECT_MOVE | EFFECT_SCROLL},
      {KEY_CONTROL, EFFECT_MOVE, BAND_TOP, EFFECT_NONE},
  };
  for (const EffectCase& c : effects) EXPECT_EQ(chooseEffect(c.keys, c.allowed, c.bands), c.effect) << c.keys;
}

// Rows as numbers 1..n with a selected mark, moved the way the list view and UriList move.
struct Rows {
  // ids and selected run in parallel and must be changed together, or a mark would end up on
  // another row.
  std::vector<int> ids;
  std::vector<int> selected;
  int refuse = 0;  // id whose move fails
};
int rowSelected(void* context, int row) { return static_cast<Rows*>(context)->selected[row]; }
// The row is taken out before it is put back, so to counts in the shortened list: moving index 0
// to 2 turns 1,2,3 into 2,3,1. A refused move returns 0 before anything has changed.
int rowMove(void* context, int from, int to) {
  Rows& r = *static_cast<Rows*>(context);
  if (r.ids[from] == r.refuse) return 0;
  const int id = r.ids[from], sel = r.selected[from];
  r.ids.erase(r.ids.begin() + from);
  r.selected.erase(r.selected.begin() + from);
  r.ids.insert(r.ids.begin() + to, id);
  r.selected.insert(r.selected.begin() + to, sel);
  return 1;
}

// Selected rows keep their order in front of the drop row, whichever side they come from: 1 and 10
// dropped on 5 give 2,3,4,1,10,5. A drop row that is itself selected stays where it is. If the
// move of row 4 is refused, row 2 still goes in front of row 6.
TEST(DropRulesTest, SelectedRowsMoveInFrontOfTheDropRow) {
  struct MoveCase {
    std::vector<int> selected;  // row numbers from 1
    int dropRow;                // row number from 1; 11 = the placeholder after row 10
    int refuse;
    std::vector<int> order;
  } cases[] = {
      {{2, 4}, 6, 0, {1, 3, 5, 2, 4, 6, 7, 8, 9, 10}},    {{2, 4}, 11, 0, {1, 3, 5, 6, 7, 8, 9, 10, 2, 4}},
      {{2, 4, 6}, 4, 0, {1, 3, 2, 6, 4, 5, 7, 8, 9, 10}}, {{7, 9}, 3, 0, {1, 2, 7, 9, 3, 4, 5, 6, 8, 10}},
      {{1, 10}, 5, 0, {2, 3, 4, 1, 10, 5, 6, 7, 8, 9}},   {{2, 4}, 6, 4, {1, 3, 4, 5, 2, 6, 7, 8, 9, 10}},
      {{}, 6, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const MoveCase& c : cases) {
    Rows rows;
    for (int i = 1; i <= 10; ++i) rows.ids.push_back(i);
    rows.selected.assign(10, 0);
    for (int s : c.selected) rows.selected[s - 1] = 1;
    rows.refuse = c.refuse;
    const DropMoveRows ops{&rows, rowSelected, rowMove};
    // Both passes run before the order is checked. Row numbers become indexes by subtracting 1, so
    // the placeholder 11 becomes 10, one past the last row.
    dropMovePass(ops, 10, c.dropRow - 1, 0);
    dropMovePass(ops, 10, c.dropRow - 1, 1);
    EXPECT_EQ(rows.ids, c.order) << "drop on " << c.dropRow;
  }
}

// ---- the cell tip's layout

// A stand-in font: ASCII 7 by 12 pixels, '@' 11 by 12, anything wider 14 by 16.
void standInExtent(void*, const char* text, size_t length, int* width, int* height) {
  *width = length > 1 ? 14 : (*text == '@' ? 11 : 7);
  *height = length > 1 ? 16 : 12;
}

TEST(TipLayoutTest, TipLinesBreakAtCrLfAndAtTheLineWidth) {
  struct LayoutCase {
    CodePage cp;
    std::string text;
    std::string lines;
    int width, height;
  } cases[] = {
      {UTF8, "abc", "abc", 21 + 11, 12},
      {UTF8, std::string(100, 'x'), std::string(71, 'x') + "\r\n" + std::string(29, 'x'), 497 + 11, 24},
      {UTF8, "ab\r\ncdef", "ab\r\ncdef", 28 + 11, 24},
      {UTF8, "a\r\n\r\nb", "a\r\n\r\nb", 7 + 11, 36},
      {SJIS, "a\x83\x41", "a\x83\x41", 21 + 11, 16},
      {SJIS, std::string(35, 'x') + "\x83\x41\x83\x41\x83\x41", std::string(35, 'x') + "\x83\x41\r\n\x83\x41\x83\x41",
       245 + 14 + 11, 32},
  };
  for (const LayoutCase& c : cases) {
    const TipText tip = layoutTipText(c.text.c_str(), c.cp == SJIS ? 260 : 500, standInExtent, nullptr, c.cp);
    EXPECT_EQ(tip.lines, c.lines) << c.text;
    EXPECT_EQ(tip.width, c.width) << c.text;
    EXPECT_EQ(tip.height, c.height) << c.text;
  }
}

// At the right and bottom edges a gap of 4 is left: 1024 - 100 - 4 = 920. Near the pointer, the
// right part compares two moves. For a pointer at 290,110, going up ends at 110 - 5 - 20 = 85 and
// going left at 290 - 5 - 200 = 85, both 15 away, so up wins. At 295,102 left costs 10 and up 23,
// so it goes left.
TEST(TipLayoutTest, TipStaysOnTheDesktopAndOffThePointer) {
  struct PlaceCase {
    int left, top, width, height, px, py;
    TipPlace place;
  } cases[] = {
      {100, 100, 200, 20, 50, 50, {100, 100}},    // pointer outside: as the system put it
      {1000, 100, 100, 20, 0, 0, {920, 100}},     // near the right edge
      {100, 760, 100, 20, 0, 0, {100, 744}},      // near the bottom edge
      {100, 100, 200, 20, 110, 110, {111, 100}},  // left half: to the right of the pointer
      {100, 100, 200, 20, 290, 110, {100, 85}},   // right part: a tie goes upwards
      {100, 100, 200, 20, 295, 102, {90, 100}},   // right part, high: to the left is shorter
      {100, 100, 200, 20, 295, 122, {100, 97}},   // right part, low: upwards is shorter
      {100, 0, 200, 20, 110, 5, {111, 0}},        // no room above
  };
  for (const PlaceCase& c : cases) {
    const TipPlace p = placeTip(c.left, c.top, c.width, c.height, 1024, 768, c.px, c.py);
    EXPECT_EQ(p.left, c.place.left) << c.left << "," << c.top << " " << c.px << "," << c.py;
    EXPECT_EQ(p.top, c.place.top) << c.left << "," << c.top << " " << c.px << "," << c.py;
  }
}

// Spaces go at the end of each line, not only at the end of the text; those inside or at the start
// of a line stay. In "\x81\x81\x40" the first two bytes form one character and the last is '@', so
// a search for the bytes 81 40 would cut a character in half.
TEST(TipLayoutTest, TrailingFullWidthSpacesAreRemoved) {
  struct TrimCase {
    CodePage cp;
    // Some texts are split into two literals because a hex escape takes in every hex digit that
    // follows: "\x40b" would be read as one escape instead of 0x40 and 'b'.
    const char* text;
    const char* trimmed;
  } cases[] = {
      {SJIS, "abc\x81\x40\x81\x40", "abc"},
      {SJIS,
       "a\x81\x40"
       "b",
       "a\x81\x40"
       "b"},
      {SJIS, "a\x81\x40\r\nb\x81\x40", "a\r\nb"},
      {SJIS, "\x81\x81\x40", "\x81\x81\x40"},
      {UTF8,
       "a\xE3\x80\x80\r\n\xE3\x80\x80"
       "b\xE3\x80\x80",
       "a\r\n\xE3\x80\x80"
       "b"},
  };
  for (const TrimCase& c : cases) EXPECT_EQ(trimFullWidthSpaces(c.text, c.cp), c.trimmed) << c.text;
}

}  // namespace

// ---- command states

// Each row: the facts, then the states as "start stop ignore viewLog open selection" (1/0).
TEST(CommandStatesTest, StatesFollowThePhaseAndTheSelection) {
  // Start and the selection commands need the idle phase, and Stop needs a running one. Ignore
  // follows the entries, View log the opened log and Open the openable file, whatever the phase.
  struct Case {
    const char* name;
    RunPhase phase;
    bool haveEntries, haveSelection, logOpened, openable;
    const char* states;
  };
  const Case cases[] = {
      {"an empty idle list offers nothing", PHASE_IDLE, false, false, false, false, "000000"},
      {"entries loaded offer Start and Ignore", PHASE_IDLE, true, false, false, false, "101000"},
      {"a selection while idle offers the moves and Delete", PHASE_IDLE, true, true, false, false, "101001"},
      {"the log opened offers View log in every phase", PHASE_IDLE, false, false, true, false, "000100"},
      {"an existing focused file offers Open", PHASE_IDLE, true, true, false, true, "101011"},
      {"a run offers Stop and Ignore, no Start and no moves", PHASE_RUNNING, true, true, false, false, "011000"},
      {"a run still shows the log and Open", PHASE_RUNNING, true, false, true, true, "011110"},
      {"a stop asked for takes Stop away until the run ends", PHASE_STOPPING, true, true, true, false, "001100"},
  };
  for (const Case& c : cases) {
    // The facts are passed by position, and the four flags have the same type, so swapping two of
    // them would compile without complaint.
    const CommandStates s = commandStates({c.phase, c.haveEntries, c.haveSelection, c.logOpened, c.openable});
    const std::string got = {char('0' + s.start),   char('0' + s.stop), char('0' + s.ignore),
                             char('0' + s.viewLog), char('0' + s.open), char('0' + s.selection)};
    EXPECT_EQ(got, c.states) << c.name;
  }
}
