// List files: the loading rules as one table of lines and the entries they give, the one
// growth, the write-back formats and round trip, the "did" file, and failed writes that
// must leave the old list whole.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/command_line.h"
#include "config/paths.h"
#include "front/front.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "support/temp_folder.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/list_file.h"
#include "urilist/uri_list.h"

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define KORVANE_FILE_SIZE_LIMIT 1
#endif

namespace {

struct Box {
  std::string text, title;
  unsigned style;
};
std::vector<Box> boxes;
int rowsAdded = 0;
int questionAnswer = BUTTON_NO;

int recordBox(const char* text, const char* title, unsigned style) {
  boxes.push_back(Box{text, title, style});
  return (style & BOX_YESNO) ? questionAnswer : BUTTON_OK;
}
int recordRow(int, int selected) {
  EXPECT_EQ(selected, 0);
  ++rowsAdded;
  return 1;
}
const FrontEnd kRecorder = [] {
  FrontEnd table{};
  table.messageBox = recordBox;
  table.addRow = recordRow;
  return table;
}();

SystemTime fixedNow() { return SystemTime{2024, 6, 0, 15, 10, 20, 30, 400}; }
const Clock kFixedClock{fixedNow, fixedNow};

FileTime dateOf(const char* text) {
  FileTime t{};
  const char* pos = text;
  EXPECT_EQ(parseModifiedSince(t, pos, kFixedClock), 1) << text;
  return t;
}

// What a loaded entry is expected to hold.
struct Expected {
  std::string uri, referer, folder;
  int32_t result;
  std::string date;  // the /m: text that gave modifiedSince; empty = none
};

class ListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetUriList(uriList);
    resetListFileState();
    boxes.clear();
    rowsAdded = 0;
    questionAnswer = BUTTON_NO;
    setFrontEnd(&kRecorder);
    folder = makeTempFolder("list");
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    setFrontEnd(nullptr);
    tempFailNext(0);
    resetListFileState();
    resetUriList(uriList);
    removeTempFolder(folder);
  }

  std::string path(const char* name) const { return pathIn(folder, name); }
  std::vector<UriEntry> entries() const {
    std::vector<UriEntry> out;
    UriEntry* e = lock(uriList);
    if (!e) return out;
    out.assign(e, e + uriList.count);
    unlock(uriList);
    return out;
  }
  void add(const char* uri, const char* referer, const char* saveFolder, int32_t result) {
    UriEntry e{};
    copyText(e.uri, uri);
    copyText(e.referer, referer);
    copyText(e.saveFolder, saveFolder);
    e.result = result;
    ASSERT_EQ(appendOne(uriList, e), 1);
  }

  std::string folder;
};

TEST_F(ListFileTest, LinesGiveTheirEntries) {
  const std::string longFolder(291, 'f'), tooLongFolder(292, 'f');
  const std::string longUri = "http://h/" + std::string(1014, 'u'), tooLongUri = longUri + "u";
  const struct Case {
    const char* name;
    std::string lines;
    std::vector<Expected> want;
  } cases[] = {
      {"referer then folder", "http://h/a /r:http://h/ref /s:dir\n", {{"http://h/a", "http://h/ref", "dir", 0, ""}}},
      {"folder then referer", "http://h/a /s:dir /r:http://h/ref\n", {{"http://h/a", "http://h/ref", "dir", 0, ""}}},
      {"upper-case options", "http://h/a /R:r/1 /S:dir /I\n", {{"http://h/a", "r/1", "dir", Ignored, ""}}},
      {"default folder, bare and own folder",
       "/s:C:\\def\nhttp://h/1\nhttp://h/2 /s:own\n",
       {{"http://h/1", "", "C:\\def", 0, ""}, {"http://h/2", "", "own", 0, ""}}},
      {"a first-column folder line yields no entry whatever it holds",
       "/s:d http://h/x\nhttp://h/y\n",
       {{"http://h/y", "", "d", 0, ""}}},
      {"an empty own folder is not the default", "/s:def\nhttp://h/a /s:\n", {{"http://h/a", "", "", 0, ""}}},
      {"referer at the start is part of the URI",
       "/r:http://h/ref http://h/a\n",
       {{"/r:http://h/ref http://h/a", "", "", 0, ""}}},
      {"ignore after a blank", "http://h/a /i\n", {{"http://h/a", "", "", Ignored, ""}}},
      {"ignore after a tab, before more", "http://h/a\t/i /s:d\n", {{"http://h/a", "", "d", Ignored, ""}}},
      {"ignore at the start", "/i http://h/a\n", {{"http://h/a", "", "", Ignored, ""}}},
      {"no blank before /i", "http://h/a/i\n", {{"http://h/a/i", "", "", 0, ""}}},
      {"/ix is no ignore mark", "http://h/a /ix\n", {{"http://h/a /ix", "", "", 0, ""}}},
      {"upper-case /I beside a lower-case /i in the URI",
       "http://h/index /I\n",
       {{"http://h/index", "", "", Ignored, ""}}},
      {"valid date", "http://h/a /m:2020-05-06,07:08:09\n", {{"http://h/a", "", "", 0, "2020-05-06,07:08:09"}}},
      {"the last date wins",
       "http://h/a /m:2020-01-01,00:00:00 /m:21/2/3&4:5:6\n",
       {{"http://h/a", "", "", 0, "21/2/3&4:5:6"}}},
      {"month 13 stays in the URI",
       "http://h/a /m:2020-13-01,00:00:00\n",
       {{"http://h/a /m:2020-13-01,00:00:00", "", "", 0, ""}}},
      {"blank, blanks and comment lines", "\n   \t\n; http://h/comment\n;\n", {}},
      {"no slash: no entry", "just-text /s:d\n", {}},
      {"quoted values with blanks",
       "http://h/a /r:\"http://h/x y\" /s:\"C:\\my dir\"\n",
       {{"http://h/a", "http://h/x y", "C:\\my dir", 0, ""}}},
      {"an unclosed quote runs to the end", "http://h/a /s:\"my dir\n", {{"http://h/a", "", "my dir", 0, ""}}},
      {"options inside a quoted value stay in it",
       "http://h/a /s:\"x /i /m:2020-1-1,0:0:0 y\"\n",
       {{"http://h/a", "", "x /i /m:2020-1-1,0:0:0 y", 0, ""}}},
      {"an option inside the URI does not hide the real one",
       "http://h/r:1 /r:http://h/ref /s:d\n",
       {{"http://h/r:1", "http://h/ref", "d", 0, ""}}},
      {"blanks inside the URI stay", "  http://h/a b  /s:d \t\n", {{"http://h/a b", "", "d", 0, ""}}},
      {"CR LF line ends",
       "http://h/a\r\nhttp://h/b /i\r\n",
       {{"http://h/a", "", "", 0, ""}, {"http://h/b", "", "", Ignored, ""}}},
      {"folder of 291 bytes kept, 292 dropped",
       "http://h/a /s:" + longFolder + "\nhttp://h/b /s:" + tooLongFolder + "\n",
       {{"http://h/a", "", longFolder, 0, ""}}},
      {"too long a default folder drops only its line",
       "/s:d\n/s:" + tooLongFolder + "\nhttp://h/a\n",
       {{"http://h/a", "", "d", 0, ""}}},
      {"referer of 1023 bytes kept, 1024 dropped",
       "http://h/a /r:" + longUri + "\nhttp://h/b /r:" + tooLongUri + "\n",
       {{"http://h/a", longUri, "", 0, ""}}},
      {"URI of 1023 bytes kept, 1024 dropped", longUri + "\n" + tooLongUri + "\n", {{longUri, "", "", 0, ""}}},
      {"a line longer than 2355 bytes gives no entry at all",
       "http://h/x" + std::string(2345, ' ') + "http://h/y\nhttp://h/z\n",
       {{"http://h/z", "", "", 0, ""}}},
      {"an option right after a /m: date counts once the date is blanked",
       "http://h/a /m:2024-01-01,0:0:0/r:http://h/ref\n",
       {{"http://h/a", "http://h/ref", "", 0, "2024-01-01,0:0:0"}}},
      {"a byte-order mark at the start of the file is skipped",
       "\xEF\xBB\xBFhttp://h/a /s:d\n",
       {{"http://h/a", "", "d", 0, ""}}},
      {"a URI in double quotes is taken without them",
       "\"http://h/a b\" /s:d\n\"http://h/c\"\n",
       {{"http://h/a b", "", "d", 0, ""}, {"http://h/c", "", "", 0, ""}}},
      {"two double quotes inside a quoted folder stand for one",
       "http://h/a /s:\"x\"\"y z\" /i\n/s:\"\"\"lead\"\nhttp://h/b\n",
       {{"http://h/a", "", "x\"y z", Ignored, ""}, {"http://h/b", "", "\"lead", 0, ""}}},
      {"no line end on the last line", "http://h/a /s:d", {{"http://h/a", "", "d", 0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetUriList(uriList);
    rowsAdded = 0;
    boxes.clear();
    const std::string file = path("cases.lst");
    writeTestFile(file, c.lines);
    EXPECT_EQ(loadListFile(file.c_str(), uriList, nullptr, nullptr, 0, kFixedClock), 1);
    const std::vector<UriEntry> got = entries();
    ASSERT_EQ(got.size(), c.want.size());
    EXPECT_EQ(rowsAdded, int(c.want.size()));
    EXPECT_TRUE(boxes.empty());
    for (size_t i = 0; i < got.size(); ++i) {
      const Expected& w = c.want[i];
      EXPECT_EQ(std::string(got[i].uri), w.uri);
      EXPECT_EQ(std::string(got[i].referer), w.referer);
      EXPECT_EQ(std::string(got[i].saveFolder), w.folder);
      EXPECT_EQ(got[i].result, w.result);
      EXPECT_EQ(got[i].httpStatus, 0);
      const FileTime want = w.date.empty() ? FileTime{} : dateOf(w.date.c_str());
      EXPECT_EQ(fileTimeValue(got[i].modifiedSince), fileTimeValue(want));
    }
  }
}

TEST_F(ListFileTest, LoadingGrowsTheListOnceForTheLinesCounted) {
  std::string lines;
  for (int i = 0; i < 250; ++i) lines += "http://h/" + std::to_string(i) + "\n";
  writeTestFile(path("a.lst"), lines);
  EXPECT_EQ(loadListFile(path("a.lst").c_str(), uriList, nullptr, nullptr), 1);
  EXPECT_EQ(uriList.count, 250);
  EXPECT_EQ(uriList.capacity, 250);  // one growth of exactly the lines, not steps of 100
  EXPECT_EQ(uriList.growStep, 100u);
}

TEST_F(ListFileTest, MissingFileLoadsNothingSilently) {
  EXPECT_EQ(loadListFile(path("none.lst").c_str(), uriList, nullptr, nullptr), 1);
  EXPECT_EQ(uriList.count, 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ListFileTest, FailedCheckEndsTheLoad) {
  writeTestFile(path("a.lst"), "http://h/1\nhttp://h/2\nhttp://h/3\n");
  int calls = 0;
  auto check = [](void* context) { return ++*static_cast<int*>(context) < 2 ? 1 : 0; };
  EXPECT_EQ(loadListFile(path("a.lst").c_str(), uriList, check, &calls), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(uriList.count, 1);
}

TEST_F(ListFileTest, LineLimitReadsOnlyTheFirstLines) {
  writeTestFile(path("a.lst"), "http://h/1\nhttp://h/2\n");
  EXPECT_EQ(loadListFile(path("a.lst").c_str(), uriList, nullptr, nullptr, 1), 1);
  ASSERT_EQ(uriList.count, 1);
  EXPECT_STREQ(entries()[0].uri, "http://h/1");
}

TEST_F(ListFileTest, WritesTheFourLineForms) {
  add("http://h/ign", "", "dir", Ignored);
  add("http://h/bare", "", "", 0);
  add("http://h/ref", "http://h/r", "d", Suspended);
  add("http://h/done", "http://h/r", "d", Done);
  add("http://h/same", "", "e", NotModified);
  const std::string file = path("list.lst");
  questionAnswer = BUTTON_YES;
  EXPECT_EQ(writeListFile(file.c_str(), uriList), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "取得済みのURIをリストから削除しますか(Y)?");
  EXPECT_EQ(boxes[0].title, "Korvane");
  EXPECT_EQ(boxes[0].style, unsigned(BOX_YESNO | BOX_KIND_QUESTION));
  EXPECT_EQ(readTestFile(file), "http://h/ign /s:dir /i\r\nhttp://h/bare /s:\r\nhttp://h/ref /r:http://h/r /s:d\r\n");
  EXPECT_EQ(readTestFile(path("list.did")), "http://h/done /r:http://h/r /s:d\r\nhttp://h/same /s:e\r\n");
}

TEST_F(ListFileTest, AnsweringNoKeepsEverythingInTheList) {
  add("http://h/done", "", "d", Done);
  add("http://h/ign", "", "d", Ignored);
  const std::string file = path("list.lst");
  EXPECT_EQ(writeListFile(file.c_str(), uriList), 1);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(readTestFile(file), "http://h/done /s:d\r\nhttp://h/ign /s:d /i\r\n");
  EXPECT_EQ(readTestFile(path("list.did")), "<missing>");
}

TEST_F(ListFileTest, NoQuestionWithoutFetchedEntries) {
  add("http://h/a", "", "", Refused);
  EXPECT_EQ(writeListFile(path("list.lst").c_str(), uriList), 1);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ListFileTest, DidFileIsAppendedToAndNamedAfterTheList) {
  const struct Case {
    const char* list;
    const char* did;
  } cases[] = {{"list.lst", "list.did"}, {"list", "listdid"}, {"a.b.lst", "a.b.did"}, {"x.", "x.did"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    resetUriList(uriList);
    add("http://h/done", "", "", Done);
    add("http://h/left", "", "", 0);
    writeTestFile(path(c.did), "old line\r\n");
    questionAnswer = BUTTON_YES;
    EXPECT_EQ(writeListFile(path(c.list).c_str(), uriList), 1);
    EXPECT_EQ(readTestFile(path(c.list)), "http://h/left /s:\r\n");
    EXPECT_EQ(readTestFile(path(c.did)), "old line\r\nhttp://h/done /s:\r\n");
    char did[300];
    ASSERT_EQ(didFileName(path(c.list).c_str(), did, sizeof did), 1);
    EXPECT_EQ(std::string(did), path(c.did));
  }
  char small[8];
  EXPECT_EQ(didFileName("/folder/list.lst", small, sizeof small), 0);
}

TEST_F(ListFileTest, EveryEntryWrittenReadsBackTheSame) {
  add("http://h/a", "http://h/r", "C:\\dir", 0);
  add("http://h/b", "", "", Ignored);
  add("http://h/c b", "http://h/ref with blank", "my\tfolder", Ignored);
  add("http://h/d", "http://h/q\"x y", "f", 0);
  add("http://h/e", "\"quoted", "q\"", 0);
  add("http://h/日本語", "http://h/参照", "フォルダ 名", 0);
  add("http://h/f", "http://h/r", "x /i y", 0);
  add("http://h/g", "", "a\"b c", 0);
  add("http://h/h", "", "\"lead", Ignored);
  add("http://h/i", "", "end\"", 0);
  const std::vector<UriEntry> before = entries();
  const std::string file = path("round.lst");
  ASSERT_EQ(writeListFile(file.c_str(), uriList), 1);
  resetUriList(uriList);
  ASSERT_EQ(loadListFile(file.c_str(), uriList, nullptr, nullptr), 1);
  const std::vector<UriEntry> after = entries();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].uri);
    EXPECT_STREQ(after[i].uri, before[i].uri);
    EXPECT_STREQ(after[i].referer, before[i].referer);
    EXPECT_STREQ(after[i].saveFolder, before[i].saveFolder);
    EXPECT_EQ(after[i].result, before[i].result);
  }
}

TEST_F(ListFileTest, NothingIsWrittenForAListThatNeverHeldAnEntry) {
  EXPECT_EQ(writeListFile(path("list.lst").c_str(), uriList), 1);
  EXPECT_EQ(readTestFile(path("list.lst")), "<missing>");
}

TEST_F(ListFileTest, FailedWriteLeavesTheOldListWhole) {
  const std::string file = path("list.lst");
  writeTestFile(file, "http://h/old /s:\r\n");
  tempFailNext(1);  // the new file cannot be made
  add("http://h/new", "", "", 0);
  EXPECT_EQ(writeListFile(file.c_str(), uriList), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "リストファイルが開けません!");
  EXPECT_EQ(boxes[0].title, "Korvane - Error");
  EXPECT_EQ(boxes[0].style, unsigned(BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR));
  EXPECT_EQ(readTestFile(file), "http://h/old /s:\r\n");
  EXPECT_EQ(writeListFile(path("no-such-folder/list.lst").c_str(), uriList), 0);
}

// A list that cannot be written keeps its fetched entries, so none of them may reach the
// "did" file (the next run would move them there a second time).
TEST_F(ListFileTest, AListThatCannotBeWrittenMovesNothingToTheDidFile) {
  const std::string file = path("list.lst");
  writeTestFile(file, "http://h/done /s:\r\n");
  add("http://h/done", "", "", Done);
  questionAnswer = BUTTON_YES;
  tempFailNext(1);  // the new list cannot be made
  EXPECT_EQ(writeListFile(file.c_str(), uriList), 0);
  EXPECT_EQ(readTestFile(file), "http://h/done /s:\r\n");
  EXPECT_EQ(readTestFile(path("list.did")), "<missing>");
}

TEST_F(ListFileTest, FetchedEntriesStayInTheListWhenTheDidFileFails) {
  const std::string file = path("list.lst");
  ASSERT_EQ(makeFolder(path("list.did").c_str()), 1);
  add("http://h/done", "", "", Done);
  add("http://h/left", "", "", 0);
  questionAnswer = BUTTON_YES;
  EXPECT_EQ(writeListFile(file.c_str(), uriList), 1);
  EXPECT_EQ(readTestFile(file), "http://h/done /s:\r\nhttp://h/left /s:\r\n");
}

TEST_F(ListFileTest, UriStartingWithSemicolonAndValuesHoldingCrReadBack) {
  add(";http://h/a", "", "x", 0);
  add("http://h/b", "http://h/r\rx", "a\rb", Ignored);
  const std::vector<UriEntry> before = entries();
  const std::string file = path("cr.lst");
  ASSERT_EQ(writeListFile(file.c_str(), uriList), 1);
  EXPECT_EQ(readTestFile(file), " ;http://h/a /s:x\r\nhttp://h/b /r:\"http://h/r\rx\" /s:\"a\rb\" /i\r\n");
  resetUriList(uriList);
  ASSERT_EQ(loadListFile(file.c_str(), uriList, nullptr, nullptr), 1);
  const std::vector<UriEntry> after = entries();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_STREQ(after[i].uri, before[i].uri);
    EXPECT_STREQ(after[i].referer, before[i].referer);
    EXPECT_STREQ(after[i].saveFolder, before[i].saveFolder);
    EXPECT_EQ(after[i].result, before[i].result);
  }
}

// A list its owner made read-only is left as it is: no question, nothing moved to the "did"
// file, and the caller learns that it was not written on purpose.
TEST_F(ListFileTest, AReadOnlyListIsLeftAlone) {
  const std::string file = path("ro.lst");
  writeTestFile(file, "http://h/done\r\n");
  std::filesystem::permissions(
      file,
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  add("http://h/done", "", "", Done);
  add("http://h/new", "", "", 0);
  questionAnswer = BUTTON_YES;
  EXPECT_EQ(writeListFile(file.c_str(), uriList), LIST_NOT_WRITTEN_BACK);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(readTestFile(file), "http://h/done\r\n");
  EXPECT_EQ(readTestFile(path("ro.did")), "<missing>");
}

// A "did" file whose last line has no line end (cut short, or written by hand) gets one
// before the entries, so no two URIs share a line.
TEST_F(ListFileTest, TheDidAppendStartsOnANewLine) {
  const std::string file = path("list.lst");
  const struct Case {
    const char* before;
    const char* after;
  } cases[] = {{"old line", "old line\r\nhttp://h/done /s:\r\n"},
               {"old line\r\n", "old line\r\nhttp://h/done /s:\r\n"},
               {"old line\n", "old line\nhttp://h/done /s:\r\n"},
               {"", "http://h/done /s:\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    resetUriList(uriList);
    writeTestFile(path("list.did"), c.before);
    add("http://h/done", "", "", Done);
    questionAnswer = BUTTON_YES;
    ASSERT_EQ(writeListFile(file.c_str(), uriList), LIST_WRITTEN);
    EXPECT_EQ(readTestFile(path("list.did")), c.after);
  }
}

// Whatever fails, each fetched entry ends in exactly one of the two files: a list that
// cannot be put in place after the "did" append (here its name is taken by a folder) takes
// its entries back out of the "did" file.
TEST_F(ListFileTest, AListThatFailsAfterTheDidAppendTakesItsEntriesBack) {
  const std::string file = path("list.lst");
  ASSERT_EQ(makeFolder(file.c_str()), 1);
  writeTestFile(path("list.did"), "old line\r\n");
  add("http://h/done", "", "", Done);
  questionAnswer = BUTTON_YES;
  EXPECT_EQ(writeListFile(file.c_str(), uriList), LIST_WRITE_FAILED);
  EXPECT_EQ(readTestFile(path("list.did")), "old line\r\n");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "リストファイルが開けません!");
}

// A disk that fills during the "did" append (a file size limit stands in for it) leaves the
// "did" file as it was, and the entries stay in the list for the next run.
TEST_F(ListFileTest, ADidAppendThatDoesNotFitMovesNothing) {
#ifdef KORVANE_FILE_SIZE_LIMIT
  const std::string file = path("list.lst");
  const std::string old = std::string(100000, 'o') + "\r\n";
  writeTestFile(path("list.did"), old);
  std::string want;
  for (int i = 0; i < 200; ++i) {
    const std::string uri = "http://h/" + std::to_string(i);
    add(uri.c_str(), "", "", Done);
    want += uri + " /s:\r\n";
  }
  questionAnswer = BUTTON_YES;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = old.size() + 2000;  // room for the list, not for the 200 lines after the old ones
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int written = writeListFile(file.c_str(), uriList);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(written, LIST_WRITTEN);
  EXPECT_EQ(readTestFile(path("list.did")), old);
  EXPECT_EQ(readTestFile(file), want);
#else
  GTEST_SKIP() << "no file size limit here";
#endif
}

// Lines put into the list file by hand while the run went on are kept after everything
// the run writes, as they are, and noted with their numbers; a second write-back keeps
// them once. Lines that were there at the load are not taken for new ones.
TEST_F(ListFileTest, LinesAddedDuringTheRunAreKept) {
  const std::string file = path("edit.lst");
  writeTestFile(file, "http://h/a\r\n; mine\r\nhttp://h/b\r\n");
  ASSERT_EQ(loadListFile(file.c_str(), uriList, nullptr, nullptr), 1);
  writeTestFile(file, "http://h/a\r\n; mine\r\nhttp://h/b\r\nhttp://h/typed   /s:x\n; mine\n");
  add("http://h/clip", "", "", 0);
  ASSERT_EQ(writeListFile(file.c_str(), uriList), LIST_WRITTEN);
  const std::string want =
      "http://h/a /s:\r\n; mine\r\nhttp://h/b /s:\r\nhttp://h/clip /s:\r\nhttp://h/typed   /s:x\r\n; mine\r\n";
  EXPECT_EQ(readTestFile(file), want);
  std::vector<int> numbers;
  reportAddedListLines([](void* context, const char*, int number,
                          const char*) { static_cast<std::vector<int>*>(context)->push_back(number); },
                       &numbers);
  EXPECT_EQ(numbers, (std::vector<int>{4, 5}));
  ASSERT_EQ(writeListFile(file.c_str(), uriList), LIST_WRITTEN);
  EXPECT_EQ(readTestFile(file), want);
}

// A UTF-8 list with its mark is read as UTF-8 in both builds and written back as it was
// read. Where the program's texts are code page 932, a line with a character that code
// page lacks is kept as it is and noted; in UTF-8 it is an entry like any other.
TEST_F(ListFileTest, AUtf8ListIsReadAndWrittenAsUtf8) {
  const std::string file = path("utf8.lst");
  const std::string text =
      "\xEF\xBB\xBF"
      "http://h/\xE3\x83\xA6\xE3\x83\x8B\xE8\xA1\xA8/\xE6\x8C\xA8\xE6\x8B\xB6\xE3\x82\xBD.txt "
      "/s:\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80\r\n"
      "http://h/\xF0\x9F\x98\x80 /s:\r\n"
      "http://h/plain /s:\r\n";
  writeTestFile(file, text);
  ASSERT_EQ(loadListFile(file.c_str(), uriList, nullptr, nullptr), 1);
  const std::vector<UriEntry> loaded = entries();
  const bool sjis = kProgramCodePage == CODEPAGE_SJIS;
  ASSERT_EQ(loaded.size(), sjis ? 2u : 3u);
  EXPECT_STREQ(loaded[0].uri, "http://h/ユニ表/挨拶ソ.txt");
  EXPECT_STREQ(loaded[0].saveFolder, "フォルダ");
  EXPECT_STREQ(loaded.back().uri, "http://h/plain");
  std::vector<std::string> reported;
  reportUntakenListLines(
      [](void* context, const char*, int number, const char* why) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::to_string(number) + ": " + why);
      },
      &reported);
  if (sjis)
    EXPECT_EQ(reported, std::vector<std::string>{"2: it holds a character that the program's code page cannot hold"});
  else
    EXPECT_TRUE(reported.empty());
  ASSERT_EQ(writeListFile(file.c_str(), uriList), LIST_WRITTEN);
  EXPECT_EQ(readTestFile(file), text);
}

// Lines that give no entry stay in the written list, each after the entry before it, also
// when that entry moved to the "did" file; those whose entry is gone go to the end. The
// lines refused for a fault are reported with their numbers.
TEST_F(ListFileTest, LinesThatGiveNoEntryAreKeptWhereTheyStood) {
  const std::string longLine = "http://h/" + std::string(1100, 'x');
  const std::string file = path("kept.lst");
  writeTestFile(file,
                "; my downloads\r\n"
                "\r\n"
                "http://h/a /s:d\r\n"
                "; about a\r\n" +
                    longLine +
                    "\r\n"
                    "nothing-here\r\n"
                    "/s:later\r\n"
                    "http://h/b\r\n"
                    "   \r\n"
                    "http://h/c\r\n"
                    "; about c\r\n"
                    "/i\r\n");
  ASSERT_EQ(loadListFile(file.c_str(), uriList, nullptr, nullptr), 1);
  ASSERT_EQ(uriList.count, 3);

  std::vector<std::string> reported;
  reportUntakenListLines(
      [](void* context, const char* listFile, int number, const char* why) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(pathFileName(listFile)) + ":" +
                                                                   std::to_string(number) + ": " + why);
      },
      &reported);
  EXPECT_EQ(reported, (std::vector<std::string>{"kept.lst:5: its URI is longer than 1023 bytes",
                                                "kept.lst:6: its URI holds no '/'", "kept.lst:12: it holds no URI"}));

  // a is fetched and moves out, c is deleted, d comes from the clipboard.
  UriEntry* e = lock(uriList);
  ASSERT_NE(e, nullptr);
  e[0].result = Done;
  unlock(uriList);
  ASSERT_EQ(removeAt(uriList, 2, nullptr), 1);
  add("http://h/d", "", "", 0);
  questionAnswer = BUTTON_YES;
  ASSERT_EQ(writeListFile(file.c_str(), uriList), 1);
  EXPECT_EQ(readTestFile(file),
            "; my downloads\r\n"
            "\r\n"
            "; about a\r\n" +
                longLine +
                "\r\n"
                "nothing-here\r\n"
                "/s:later\r\n"
                "http://h/b /s:later\r\n"
                "   \r\n"
                "http://h/d /s:\r\n"
                "; about c\r\n"
                "/i\r\n");
  EXPECT_EQ(readTestFile(path("kept.did")), "http://h/a /s:d\r\n");
}

// The list is copied out before the question: while it is on screen nothing is pinned, so
// the window can still add an entry that makes the list grow.
TEST_F(ListFileTest, NoPinIsHeldWhileTheQuestionIsOnScreen) {
  for (int i = 0; i < 100; ++i) add(("http://h/" + std::to_string(i)).c_str(), "", "", i == 0 ? Done : 0);
  ASSERT_EQ(uriList.capacity, 100);
  static int pinsDuringQuestion, grewDuringQuestion;
  pinsDuringQuestion = grewDuringQuestion = -1;
  static const FrontEnd kAsking = [] {
    FrontEnd table{};
    table.messageBox = [](const char*, const char*, unsigned) {
      pinsDuringQuestion = uriList.lockCount.load();
      UriEntry e{};
      copyText(e.uri, "http://h/added");
      grewDuringQuestion = appendOne(uriList, e);
      return int(BUTTON_NO);
    };
    return table;
  }();
  setFrontEnd(&kAsking);
  ASSERT_EQ(writeListFile(path("list.lst").c_str(), uriList), 1);
  EXPECT_EQ(pinsDuringQuestion, 0);
  EXPECT_EQ(grewDuringQuestion, 1);
}

// Two lists whose "did" file is the same ("x.lst" and "x.txt" both give "x.did") written at
// once: each list's fetched entries arrive as one block, never interleaved.
TEST_F(ListFileTest, TheDidFileIsAppendedInOneWrite) {
  // Far more text than one stream buffer holds, and less than the 256 KiB that Wine hands to
  // the system at once.
  constexpr int kEntries = 8000;
  // Both questions are answered once both are asked, so the two writes start together.
  static std::atomic<int> asked;
  asked = 0;
  static const FrontEnd kYes = [] {
    FrontEnd table{};
    table.messageBox = [](const char*, const char*, unsigned) {
      ++asked;
      const uint64_t start = tickMs();
      while (asked < 2 && tickMs() - start < 10000) std::this_thread::yield();
      return int(BUTTON_YES);
    };
    return table;
  }();
  setFrontEnd(&kYes);
  UriList lists[2];
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i < kEntries; ++i) {
      UriEntry e{};
      formatText(e.uri, sizeof e.uri, "http://h/%c/%05d", 'a' + l, i);
      e.result = Done;
      ASSERT_EQ(appendOne(lists[l], e), 1);
    }
  }
  const std::string names[2] = {path("x.lst"), path("x.txt")};
  std::thread other([&] { writeListFile(names[1].c_str(), lists[1]); });
  writeListFile(names[0].c_str(), lists[0]);
  other.join();
  const std::string did = readTestFile(path("x.did"));
  const size_t blockSize = did.size() / 2;
  ASSERT_EQ(did.size(), 2 * blockSize);
  for (int half = 0; half < 2; ++half) {
    const std::string block = did.substr(half * blockSize, blockSize);
    const char letter = block[9];
    EXPECT_EQ(block.find(std::string("http://h/") + char('a' + 'b' - letter)), std::string::npos)
        << "the two lists' lines are interleaved";
  }
  for (UriList& l : lists) resetUriList(l);
}

}  // namespace
