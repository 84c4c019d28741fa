// Tests of the command line's finishing steps: the command-line entry and its length
// checks, the list-file name, full paths and the usage box, with a front end that records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "config/command_line.h"
#include "config/fetch_options.h"
#include "config/paths.h"
#include "diag/log.h"
#include "front/front.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "support/temp_folder.h"
#include "urilist/uri_list.h"

namespace {

// The texts are copied, so a test can still read them when the buffers the message was built in
// are gone.
struct Box {
  std::string text, title;
  unsigned style;
};
struct Row {
  int index, selected;
};

// These live outside the fixture because the functions in the front end's table are plain
// functions with no test object to write to. SetUp empties them.
std::vector<Box> boxes;
std::vector<Row> rows;
// What recordRow answers: 1 for a row that was added, 0 to play a window that refuses it.
int addRowResult = 1;

int recordBox(const char* text, const char* title, unsigned style) {
  boxes.push_back(Box{text, title, style});
  return BUTTON_OK;
}
int recordRow(int index, int selected) {
  rows.push_back(Row{index, selected});
  return addRowResult;
}

// setFrontEnd is handed the address of this table, so it has to outlive the tests; hence one
// constant for the file rather than a local in SetUp.
const FrontEnd kRecorder = [] {
  FrontEnd table{};
  table.messageBox = recordBox;
  table.addRow = recordRow;
  return table;
}();

// The expected value goes through the same fullPath as the code under test, so it fits any current
// folder. "<fails>" is no full path, so a failure here shows up in the comparison instead of
// passing as an empty text.
std::string full(const char* path) {
  char out[4096];
  return fullPath(path, out, sizeof out) ? std::string(out) : std::string("<fails>");
}

class CommandLineTest : public ::testing::Test {
 protected:
  // Some tests call this again between command lines, to start from empty options, list, log and
  // records. It leaves state as it was, so whatever a test expects there must come from the scan
  // itself.
  void SetUp() override {
    resetFetchOptions();
    resetUriList(uriList);
    resetLog();
    boxes.clear();
    rows.clear();
    addRowResult = 1;
    setFrontEnd(&kRecorder);
    // Relative names (my.lst) are taken in a folder of this test's own: a list read whole
    // is locked, and another test program may name the same file at the same time.
    previousFolder = std::filesystem::current_path();
    folder = makeTempFolder("app");
    ASSERT_FALSE(folder.empty());
    std::filesystem::current_path(folder);
  }
  // The order matters: the list's lock is released and the current folder is set back before the
  // folder is removed, since Windows does not remove a folder that is a process's current one or
  // that has files held open in it.
  void TearDown() override {
    releaseFileLock(state.listLock);  // a list read whole is locked until closing
    setFrontEnd(nullptr);
    resetUriList(uriList);
    resetFetchOptions();
    std::filesystem::current_path(previousFolder);
    removeTempFolder(folder);
  }
  std::string folder;
  std::filesystem::path previousFolder;
  // The scan writes into the text it is given and its values can point into it, so the text is
  // kept in a member. A second run replaces it, and pointers from the first are then no longer
  // good.
  void run(const std::string& commandText) {
    text = commandText;
    scanCommandLine(text.data(), state);
  }
  // Copies the entry while the list is locked, so the test can look at it after the unlock. index
  // is not checked here; the caller makes sure of the count first.
  UriEntry entry(int index) {
    UriEntry copy{};
    UriEntry* entries = lock(uriList);
    EXPECT_NE(entries, nullptr);
    if (entries) copy = entries[index];
    unlock(uriList);
    return copy;
  }

  std::string text;
  StartupState state;
};

TEST_F(CommandLineTest, EntryFromTheCommandLine) {
  run("/u:http://h/a<b.txt> /r:http://h/ /s:dir /m:2024-1-2,3:4:5 /cookie:c=1 /x:http://p:3128/ /ua:agent");
  ASSERT_EQ(uriList.count, 1);
  const UriEntry e = entry(0);
  // The angle brackets are still in the URI: nothing is cut or escaped when the entry is made.
  EXPECT_STREQ(e.uri, "http://h/a<b.txt>");
  EXPECT_STREQ(e.referer, "http://h/");
  EXPECT_STREQ(e.saveFolder, "dir");
  EXPECT_FALSE(isZero(e.modifiedSince));
  EXPECT_EQ(e.result, 0);
  EXPECT_STREQ(fetchOptions.cookie, "c=1");
  EXPECT_STREQ(fetchOptions.proxy, "http://p:3128/");
  EXPECT_STREQ(fetchOptions.userAgent, "agent");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].index, 0);
  EXPECT_EQ(rows[0].selected, 0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_STREQ(state.listFile, "");
}

struct LimitCase {
  const char* name;
  std::string commandText;
  const char* message;  // null: accepted
};

// The fixed part has 9 characters, so uriOf(1023) adds 1014 letters. A length below 9 would wrap
// round in size_t.
std::string uriOf(size_t length) { return "http://h/" + std::string(length - 9, 'a'); }

TEST_F(CommandLineTest, LengthLimits) {
  // The cases come in pairs, the longest text that is accepted and one character more: 1023 and
  // 1024 for URI and Referer, 291 and 292 for the folder, 4095 and 4096 for the rest. The short
  // h/x supplies a valid URI, so the value under test alone decides.
  const LimitCase cases[] = {
      {"uri 1023", "/u:" + uriOf(1023), nullptr},
      {"uri 1024", "/u:" + uriOf(1024), "URIの指定が長すぎます!"},
      {"referer 1023", "/u:h/x /r:" + std::string(1023, 'r'), nullptr},
      {"referer 1024", "/u:h/x /r:" + std::string(1024, 'r'), "Refererの指定が長すぎます!"},
      {"folder 291", "/u:h/x /s:" + std::string(291, 's'), nullptr},
      {"folder 292", "/u:h/x /s:" + std::string(292, 's'), "保存先パスが長すぎます!"},
      {"cookie 4095", "/u:h/x /cookie:" + std::string(4095, 'c'), nullptr},
      {"cookie 4096", "/u:h/x /cookie:" + std::string(4096, 'c'), "Cookieの指定が長すぎます!"},
      {"proxy 4095", "/u:h/x /x:" + std::string(4095, 'p'), nullptr},
      {"proxy 4096", "/u:h/x /x:" + std::string(4096, 'p'), "Proxyの指定が長すぎます!"},
      {"agent 4095", "/u:h/x /ua:" + std::string(4095, 'u'), nullptr},
      {"agent 4096", "/u:h/x /ua:" + std::string(4096, 'u'), "UserAgentの指定が長すぎます!"},
  };
  for (const LimitCase& c : cases) {
    // Without a fresh start the second accepted case would find the first one's entry still in the
    // list, and the count of 1 would fail.
    SetUp();
    run(c.commandText);
    if (!c.message) {
      EXPECT_EQ(uriList.count, 1) << c.name;
      EXPECT_TRUE(boxes.empty()) << c.name;
      continue;
    }
    // One value that is too long refuses the whole entry, even when the URI itself is fine: no
    // entry, no row, one box.
    EXPECT_EQ(uriList.count, 0) << c.name;
    EXPECT_TRUE(rows.empty()) << c.name;
    ASSERT_EQ(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].text, c.message) << c.name;
    EXPECT_EQ(boxes[0].title, "Korvane - Error");
    EXPECT_EQ(boxes[0].style, unsigned(BOX_OK | BOX_ICON_ERROR | BOX_KIND_ERROR));
  }
}

TEST_F(CommandLineTest, UriWithoutSlashIsDroppedSilently) {
  // h/x is enough for a URI elsewhere in these tests; a text with no slash at all is not, and the
  // user is not told.
  run("/u:nothing-here /r:x");
  EXPECT_EQ(uriList.count, 0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(rows.empty());
  EXPECT_STREQ(state.listFile, "");
}

TEST_F(CommandLineTest, RowThatCannotBeAdded) {
  addRowResult = 0;
  run("/u:h/x");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "URIをリストに追加できません!");
  // The question icon sets this failure, and the one for memory, apart from the length errors,
  // which use the error icon.
  EXPECT_EQ(boxes[0].style, unsigned(BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR));
}

TEST_F(CommandLineTest, ListThatCannotGrow) {
  // A full list pinned by someone else cannot grow without waiting.
  std::vector<UriEntry> filler(100);
  for (UriEntry& e : filler) std::memset(&e, 0, sizeof e);
  ASSERT_EQ(append(uriList, filler.data(), 100, 1), 1);
  // The pin is held by this very thread, so an append that waited for it would never return. It
  // has to be given back before TearDown resets the list.
  ASSERT_NE(lock(uriList), nullptr);
  run("/u:h/x");
  unlock(uriList);
  EXPECT_EQ(uriList.count, 100);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "メモリの確保に失敗しました!");
  EXPECT_EQ(boxes[0].style, unsigned(BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR));
}

TEST_F(CommandLineTest, ListFileNames) {
  // The runs follow each other without SetUp, so each also shows that a scan sets listFile anew
  // instead of keeping the last name.
  run("");
  EXPECT_EQ(std::string(state.listFile), std::string(moduleFolder()) + "Korvane.lst");
  run("/g /keep");
  EXPECT_EQ(std::string(state.listFile), std::string(moduleFolder()) + "Korvane.lst");
  run("/f:my.lst");
  EXPECT_EQ(std::string(state.listFile), full("my.lst"));
  // With a list file the /u: URI is not added: the list is what start-up loads.
  run("/f:my.lst /u:h/x");
  EXPECT_EQ(std::string(state.listFile), full("my.lst"));
  EXPECT_EQ(uriList.count, 0);
  // A /m: date that is refused drops /f: and /u:: the default list is read.
  run("/f:my.lst /u:h/x /m:2023-2-29,0:0:0");
  EXPECT_EQ(std::string(state.listFile), std::string(moduleFolder()) + "Korvane.lst");
  EXPECT_EQ(uriList.count, 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(CommandLineTest, FullPathsAndLogLocation) {
  run("/i:k.ini /body:b.dat /header:h.txt /l:logs");
  EXPECT_EQ(std::string(fetchOptions.settingsFile), full("k.ini"));
  EXPECT_EQ(std::string(fetchOptions.bodyFile), full("b.dat"));
  EXPECT_EQ(std::string(fetchOptions.headerFile), full("h.txt"));
  // A folder given without a separator at its end gets one; the next run shows that a second is
  // not added.
  EXPECT_EQ(std::string(fetchOptions.logPath), full("logs") + kPathSeparatorText);
  EXPECT_EQ(fetchOptions.logPathIsFile, 0u);
  EXPECT_EQ(logSwitches.all, 0u);

  SetUp();
  const std::string withSeparator = std::string("logs") + kPathSeparatorText;
  run("/l:" + withSeparator);
  EXPECT_EQ(std::string(fetchOptions.logPath), full(withSeparator.c_str()));

  SetUp();
  run("/log:day.log");
  EXPECT_EQ(std::string(fetchOptions.logPath), full("day.log"));
  EXPECT_EQ(fetchOptions.logPathIsFile, 1u);
  // Unlike /l:, /log: names a file rather than a folder, and turns all the log switches on as
  // well.
  EXPECT_EQ(logSwitches.all, 1u);
}

TEST_F(CommandLineTest, OverlongValuesAreRefusedNotCut) {
  run("/type:" + std::string(291, 't') + " /accept:" + std::string(292, 'a') + " /i:" + std::string(300, 'i'));
  EXPECT_EQ(std::strlen(fetchOptions.contentType), 291u);
  EXPECT_STREQ(fetchOptions.accept, "");
  EXPECT_STREQ(fetchOptions.settingsFile, "");
  // The box for /i: comes first although /i: stands last in the text: the lengths are checked in a
  // fixed order, not in the order of the command line. The 291 characters of /type: just fit and
  // raise no box.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "初期設定ファイルのパスが長すぎます!");
  EXPECT_EQ(boxes[1].text, "Acceptの指定が長すぎます!");
  for (const Box& b : boxes) EXPECT_EQ(b.style, unsigned(BOX_OK | BOX_ICON_ERROR | BOX_KIND_ERROR));
}

TEST_F(CommandLineTest, HelpShowsOnlyTheUsageBox) {
  // The second text shows that other options next to the help option are without effect: neither
  // x.ini nor h/x arrives.
  for (const char* help : {"/?", "-? /i:x.ini /u:h/x", "/help", "-help", "?"}) {
    SetUp();
    run(help);
    EXPECT_EQ(state.helpWanted, 1u) << help;
    ASSERT_EQ(boxes.size(), 1u) << help;
    EXPECT_EQ(boxes[0].text, kUsageText);
    EXPECT_EQ(boxes[0].title, "Korvane - Usage");
    EXPECT_EQ(boxes[0].style, unsigned(BOX_OK | BOX_KIND_NOTICE));
    EXPECT_STREQ(state.listFile, "") << help;
    EXPECT_STREQ(fetchOptions.settingsFile, "") << help;
    EXPECT_EQ(uriList.count, 0) << help;
  }
  SetUp();
  run("/HELP");
  // Help is asked for in small letters only. state still holds the 1 of the last round, so the 0
  // here has to be set by the scan.
  EXPECT_EQ(state.helpWanted, 0u);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
