// Start-up and closing shared by both front ends: the list file loaded by the command line
// (and /f: beside /u:), the checks every list entry passes, the log location, the unattended
// start without entries, and what closing writes after a run, unattended and after the usage box.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/startup.h"
#include "config/fetch_options.h"
#include "config/ini_file.h"
#include "config/own_files.h"
#include "config/paths.h"
#include "diag/log.h"
#include "front/front.h"
#include "platform/files.h"
#include "platform/durable_file.h"
#include "platform/lock_file.h"
#include "platform/tls_library.h"
#include "support/temp_folder.h"
#include "text/text.h"
#include "urilist/list_file.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

struct Box {
  std::string text, title;
  unsigned style, timeoutMs;
};
std::vector<Box> boxes;
// The answer to each box; No unless a test says otherwise.
std::function<int(const std::string& text)> answer;

int recordBox(const char* text, const char* title, unsigned style) {
  boxes.push_back(Box{text, title, style, 0});
  return answer ? answer(text) : BUTTON_NO;
}
int recordTimedBox(const char* text, const char* title, unsigned style, unsigned timeoutMs, int timeoutButton) {
  boxes.push_back(Box{text, title, style, timeoutMs});
  return timeoutButton;
}
std::vector<std::string> statusLines;
void recordStatus(const char* text) { statusLines.push_back(text); }
const FrontEnd kRecorder = [] {
  FrontEnd table{};
  table.messageBox = recordBox;
  table.setStatus = recordStatus;
  table.timedMessageBox = recordTimedBox;
  return table;
}();

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFetchOptions();
    resetUriList(uriList);
    resetLog();
    resetRunState();
    resetPersistentSettings();
    boxes.clear();
    answer = nullptr;
    statusLines.clear();
    setFrontEnd(&kRecorder);
    folder = makeTempFolder("startup");
    ASSERT_FALSE(folder.empty());
    list = path("list.lst");
    ini = path("k.ini");
  }
  void TearDown() override {
    releaseFileLock(state.listLock);
    setIniLockWait(0);
    tempFailNext(0);
    setFrontEnd(nullptr);
    resetUriList(uriList);
    resetFetchOptions();
    resetLog();
    resetPersistentSettings();
    resetOwnFiles();
    removeTempFolder(folder);
  }
  std::string path(const char* name) const { return pathIn(folder, name); }
  int start(const std::string& options) {
    text = options + " /f:\"" + list + "\" /i:\"" + ini + "\"";
    return startUp(text.data(), state);
  }
  std::string uriOf(int index) const {
    UriEntry* e = lock(uriList);
    std::string uri = e ? e[index].uri : "";
    unlock(uriList);
    return uri;
  }

  std::string folder, list, ini, text;
  StartupState state;
};

bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

void makeReadOnly(const std::string& file) {
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Read-only list and settings files are left alone at closing, and an attended run is told
// so once, at start-up: no question about fetched entries, no second word at closing.
TEST_F(StartupTest, ReadOnlyListAndSettingsAreLeftAloneAndSaidOnce) {
  writeTestFile(list, "http://h/a\r\n");
  writeTestFile(ini, "[Log]\r\nAll=No\r\n");
  makeReadOnly(list);
  makeReadOnly(ini);
  ASSERT_EQ(start(""), 1);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "リストファイルは読み取り専用のため、書き戻しません!");
  EXPECT_EQ(boxes[1].text, "初期設定ファイルは読み取り専用のため、書き戻しません!");
  EXPECT_EQ(boxes[0].title, "Korvane - Error");
  EXPECT_TRUE(anyContains(statusLines, "List file " + list + " is read-only; it is not written back."));
  EXPECT_TRUE(anyContains(statusLines, "Settings file " + ini + " is read-only; it is not written back."));
  ASSERT_EQ(writeEntryResult(uriList, 0, 2, 200), 1);
  logSwitches.header = 1;
  EXPECT_EQ(closeDown(state, 1), 1);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(readTestFile(list), "http://h/a\r\n");
  EXPECT_EQ(readTestFile(ini), "[Log]\r\nAll=No\r\n");
  EXPECT_EQ(readTestFile(path("list.did")), "<missing>");
}

// A list whose lock file cannot be made or opened (here a folder has its name) is loaded
// and fetched, the user is told, and it is not written back: another run could be writing it.
TEST_F(StartupTest, AListWithoutItsLockIsNotWrittenBack) {
  writeTestFile(list, "http://h/a\r\n");
  ASSERT_EQ(makeFolder((list + ".lock").c_str()), 1);
  ASSERT_EQ(start(""), 1);
  EXPECT_EQ(uriList.count, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "リストファイルのロックファイルが作れないため、終了時に書き戻しません!");
  EXPECT_EQ(boxes[0].style, unsigned(BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR));
  EXPECT_TRUE(anyContains(
      statusLines, "List file " + list + " cannot be locked (its lock file cannot be made); it is not written back."));
  ASSERT_EQ(writeEntryResult(uriList, 0, 2, 200), 1);
  EXPECT_EQ(closeDown(state, 1), 1);
  EXPECT_EQ(readTestFile(list), "http://h/a\r\n");
}

// Settings that could not be written for want of their lock are reported at closing, in a
// box (attended) and in the log, never dropped in silence.
TEST_F(StartupTest, SettingsNotWrittenForWantOfTheirLockAreReported) {
  const struct Case {
    bool heldElsewhere;  // else the lock file cannot be made
    const char* box;
    const char* log;
  } cases[] = {
      {true, "初期設定ファイルは別のKorvaneが使用中のため、書き込めませんでした!",
       " was locked by another run for longer than the wait; the settings are not written."},
      {false, "初期設定ファイルのロックファイルが作れないため、書き込めませんでした!",
       " cannot be locked (its lock file cannot be made); the settings are not written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    resetUriList(uriList);
    boxes.clear();
    statusLines.clear();
    writeTestFile(ini, "[Log]\r\nAll=No\r\n");
    FileLock other;
    if (c.heldElsewhere)
      ASSERT_EQ(takeFileLock(ini.c_str(), 0, other), FILE_LOCK_TAKEN);
    else
      ASSERT_EQ(makeFolder((ini + ".lock").c_str()), 1);
    setIniLockWait(50);
    ASSERT_EQ(start(""), 1);
    logSwitches.header = 1;
    closeDown(state, 1);
    releaseFileLock(other);
    std::filesystem::remove(ini + ".lock");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
    EXPECT_TRUE(anyContains(statusLines, "Settings file " + ini + c.log));
    EXPECT_EQ(readTestFile(ini), "[Log]\r\nAll=No\r\n");
  }
}

// A write-back that failed may be tried again (the window asks whether to); once it was
// tried, closing does not write the list a second time.
TEST_F(StartupTest, AFailedListWriteBackCanBeTriedAgain) {
  writeTestFile(list, "http://h/a\r\n");
  ASSERT_EQ(start(""), 1);
  tempFailNext(1);
  EXPECT_EQ(writeBackList(state), LIST_WRITE_FAILED);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "リストファイルが開けません!");
  EXPECT_EQ(readTestFile(list), "http://h/a\r\n");
  UriEntry more{};
  copyText(more.uri, "http://h/b");
  ASSERT_EQ(appendOne(uriList, more), 1);
  EXPECT_EQ(writeBackList(state), LIST_WRITTEN);
  EXPECT_EQ(readTestFile(list), "http://h/a /s:\r\nhttp://h/b /s:\r\n");
  copyText(more.uri, "http://h/c");
  ASSERT_EQ(appendOne(uriList, more), 1);
  EXPECT_EQ(closeDown(state, 1), 1);
  EXPECT_EQ(readTestFile(list), "http://h/a /s:\r\nhttp://h/b /s:\r\n");
}

// Lines typed into the list file during the run are kept at closing and logged.
TEST_F(StartupTest, LinesAddedToTheListDuringTheRunAreLogged) {
  writeTestFile(list, "http://h/a\r\n");
  ASSERT_EQ(start(""), 1);
  writeTestFile(list, "http://h/a\r\nhttp://h/typed\r\n");
  EXPECT_EQ(closeDown(state, 1), 1);
  EXPECT_EQ(readTestFile(list), "http://h/a /s:\r\nhttp://h/typed\r\n");
  EXPECT_TRUE(anyContains(statusLines, "List file " + list + " line 2 was added during the run; it is kept."));
}

// A run holds its list file from start-up to the end of closing. A second run on the same
// list is told so, loads and may fetch the entries, and writes neither the list nor the "did"
// file back, so the first run's write-back is the one that counts.
// Start-up registers what no download may replace: the program and the libraries beside
// it, the settings file, the list and its did file, the daily logs of the list's folder and
// the trusted authorities of the settings (a relative one beside the settings file).
TEST_F(StartupTest, RegistersTheOwnFiles) {
  writeTestFile(ini, "[TLS]\r\nCAFile=ca.pem\r\nCAPath=cas\r\n");
  ASSERT_EQ(start(""), 1);
  char program[1024];
  ASSERT_EQ(programPath(program, sizeof program), 1);
  const std::string beside(program, size_t(pathFileName(program) - program));
  size_t count = 0;
  const TlsLibraryName* libraries = tlsLibraryNames(count);
  ASSERT_GT(count, 0u);
  const std::string cas = path("cas") + kPathSeparatorText;
  for (const std::string& own : {std::string(program), beside + libraries[0].ssl, ini, list, path("list.did"),
                                 path("20261226.log"), path("ca.pem"), cas + "e38bc5a4.0"})
    EXPECT_EQ(isOwnFile(own.c_str()), 1) << own;
  for (const std::string& other : {path("other.bin"), path("list.txt"), path("notes.log")})
    EXPECT_EQ(isOwnFile(other.c_str()), 0) << other;
}

TEST_F(StartupTest, AListInUseByAnotherRunIsNotWrittenBackByIt) {
  writeTestFile(list, "http://h/a\r\nhttp://h/b\r\n");
  FileLock firstRun;
  ASSERT_EQ(takeFileLock(list.c_str(), 0, firstRun), FILE_LOCK_TAKEN);
  ASSERT_EQ(start(""), 1);
  EXPECT_EQ(uriList.count, 2);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "リストファイルは別のKorvaneが使用中のため、終了時に書き戻しません!");
  EXPECT_EQ(boxes[0].title, "Korvane - Error");
  EXPECT_EQ(boxes[0].style, unsigned(BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR));
  EXPECT_EQ(boxes[0].timeoutMs, 0u);  // attended: it stays until it is read
  EXPECT_TRUE(anyContains(statusLines, "List file " + list + " is in use by another run; it is not written back."));
  ASSERT_EQ(writeEntryResult(uriList, 0, 2, 200), 1);  // fetched as asked
  closeDown(state, 1);
  EXPECT_EQ(readTestFile(list), "http://h/a\r\nhttp://h/b\r\n");
  EXPECT_EQ(readTestFile(path("list.did")), "<missing>");
  EXPECT_EQ(boxes.size(), 1u);  // no question about the fetched entries either
  releaseFileLock(firstRun);

  // Once the first run is gone the list is this run's, and nobody else gets it meanwhile.
  boxes.clear();
  resetUriList(uriList);
  ASSERT_EQ(start(""), 1);
  EXPECT_TRUE(boxes.empty());
  FileLock another;
  EXPECT_EQ(takeFileLock(list.c_str(), 0, another), FILE_LOCK_HELD_ELSEWHERE);
  closeDown(state, 1);
  EXPECT_EQ(takeFileLock(list.c_str(), 0, another), FILE_LOCK_TAKEN);
  releaseFileLock(another);
}

// A list named in a folder that is not there is said at start (a missing file in a folder
// that is there is a new list, silently). At closing, its write-back failing asks what to do:
// Cancel keeps everything (nothing written, nothing freed), Yes tries again (here after the
// folder was made), No closes without the list.
TEST_F(StartupTest, AListThatCannotBeWrittenIsSaidAtStartAndKeptUntilTheUserDecides) {
  const std::string question =
      "リストファイルを書き込めませんでした。再試行しますか?\n\nはい: もう一度書き込む\nいいえ: 保存せずに閉じる\n"
      "キャンセル: 閉じない";
  ASSERT_EQ(start(""), 1);
  EXPECT_TRUE(boxes.empty()) << "a new list in a folder that is there";
  closeDown(state, 1);

  const std::string gone = path("gone");
  list = pathIn(gone, "list.lst");
  for (int answerNo : {0, 1}) {
    SCOPED_TRACE(answerNo ? "No" : "Cancel, then Yes");
    boxes.clear();
    resetUriList(uriList);
    deleteFile(ini.c_str());
    ASSERT_EQ(start(""), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "リストファイルが開けません!");
    UriEntry added{};
    copyText(added.uri, "http://h/added");
    ASSERT_EQ(appendOne(uriList, added), 1);  // as the clipboard adds one

    answer = [&](const std::string& text) { return text == question && !answerNo ? BUTTON_CANCEL : BUTTON_NO; };
    const int closed = closeDown(state, 1);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text, "リストファイルが開けません!");
    EXPECT_EQ(boxes[2].text, question);
    EXPECT_EQ(boxes[2].title, "Korvane");
    EXPECT_EQ(boxes[2].style, unsigned(BOX_YESNOCANCEL | BOX_ICON_WARNING | BOX_DEFAULT_THIRD | BOX_KIND_QUESTION));
    if (answerNo) {
      EXPECT_EQ(closed, 1);
      EXPECT_EQ(uriList.count, 0) << "freed";
      EXPECT_EQ(readTestFile(list), "<missing>");
      EXPECT_NE(readTestFile(ini), "<missing>") << "the settings are still written";
      continue;
    }
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(uriList.count, 1) << "nothing freed while the window stays";
    EXPECT_EQ(readTestFile(ini), "<missing>") << "nothing written";
    answer = [&](const std::string& text) {
      if (text != question) return BUTTON_OK;
      makeFolder(gone.c_str());
      return BUTTON_YES;
    };
    EXPECT_EQ(closeDown(state, 1), 1);
    EXPECT_EQ(readTestFile(list), "http://h/added /s:\r\n");
    removeTempFolder(gone);
  }
}

// An unattended run never writes its list back: it takes no lock on it, so an attended run
// beside it keeps its write-back, and it says nothing about a list in use.
TEST_F(StartupTest, AnUnattendedRunLeavesTheListToAttendedRuns) {
  writeTestFile(list, "http://h/a\r\n");
  FileLock attended;
  ASSERT_EQ(takeFileLock(list.c_str(), 0, attended), FILE_LOCK_TAKEN);
  ASSERT_EQ(start("/g"), 1);
  EXPECT_TRUE(boxes.empty());
  releaseFileLock(attended);
  EXPECT_EQ(takeFileLock(list.c_str(), 0, attended), FILE_LOCK_TAKEN);
  releaseFileLock(attended);
  closeDown(state, 1);
}

// Lines the load did not take are logged (Error) with their numbers once the log is set up.
TEST_F(StartupTest, ListLinesNotTakenAreLogged) {
  writeTestFile(list, "http://h/a\r\nno-slash\r\n; fine\r\n");
  ASSERT_EQ(start(""), 1);
  EXPECT_TRUE(anyContains(statusLines, "List file " + list + " line 2 is not taken: its URI holds no '/'."));
  EXPECT_FALSE(anyContains(statusLines, "line 3"));
}

TEST_F(StartupTest, ListFileIsLoadedAndWrittenBackAtClosing) {
  writeTestFile(list, "http://h/a /r:http://h/\r\n; comment\r\nhttp://h/b /i\r\n");
  ASSERT_EQ(start(""), 1);
  ASSERT_EQ(uriList.count, 2);
  EXPECT_EQ(uriOf(0), "http://h/a");
  // With no /l: the log goes to the list file's folder.
  EXPECT_EQ(std::string(fetchOptions.logPath), folder + kPathSeparatorText);
  closeDown(state, 1);
  EXPECT_EQ(readTestFile(list), "http://h/a /r:http://h/ /s:\r\n; comment\r\nhttp://h/b /s: /i\r\n");
  EXPECT_NE(readTestFile(ini).find("Column0=200"), std::string::npos);
  EXPECT_EQ(uriList.block, nullptr);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, ListFileBesideAUriGivesOnlyItsFirstLine) {
  writeTestFile(list, "http://h/first\r\nhttp://h/second\r\n");
  ASSERT_EQ(start("/u:http://h/cmd"), 1);
  ASSERT_EQ(uriList.count, 1);
  EXPECT_EQ(uriOf(0), "http://h/first");
}

TEST_F(StartupTest, TooLongProxyStopsTheLoadAtItsFirstEntry) {
  writeTestFile(list, "http://h/a\r\nhttp://h/b\r\n");
  ASSERT_EQ(start("/x:" + std::string(4096, 'p')), 1);
  EXPECT_EQ(uriList.count, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Proxyの指定が長すぎます!");
  EXPECT_EQ(boxes[0].title, "Korvane - Error");
}

// A list file that was read only in part (its first line beside /u:, or a load that ended
// on a too-long proxy) is left as it is at closing, so the lines never read are not lost.
TEST_F(StartupTest, ListFileReadInPartIsNotWrittenBack) {
  const std::string lines = "http://h/first\r\nhttp://h/second /r:http://h/\r\n";
  for (const std::string& options : {std::string("/u:http://h/cmd"), "/x:" + std::string(4096, 'p')}) {
    SCOPED_TRACE(options.substr(0, 20));
    resetUriList(uriList);
    writeTestFile(list, lines);
    ASSERT_EQ(start(options), 1);
    closeDown(state, 1);
    EXPECT_EQ(readTestFile(list), lines);
  }
}

TEST_F(StartupTest, ProxyAndUserAgentOfTheCommandLineServeListEntries) {
  writeTestFile(list, "http://h/a\r\n");
  ASSERT_EQ(start("/x:http://proxy:8080 /ua:Agent/1"), 1);
  EXPECT_STREQ(fetchOptions.proxy, "http://proxy:8080");
  EXPECT_STREQ(fetchOptions.userAgent, "Agent/1");
}

TEST_F(StartupTest, UnattendedClosingWritesTheSettingsButNoList) {
  writeTestFile(list, "http://h/a\r\n");
  ASSERT_EQ(start("/g"), 1);
  EXPECT_EQ(unattendedStart(), 1);
  closeDown(state, 1);
  EXPECT_EQ(readTestFile(list), "http://h/a\r\n");
  EXPECT_NE(readTestFile(ini).find("[Log]"), std::string::npos);
}

TEST_F(StartupTest, UnattendedWithoutEntriesSaysSoAndDoesNotStart) {
  writeTestFile(list, "no slash\r\n");
  ASSERT_EQ(start("/g"), 1);
  EXPECT_EQ(unattendedStart(), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "有効なURIが指定されませんでした!");
  EXPECT_EQ(boxes[0].title, "Korvane - Error");
  EXPECT_EQ(boxes[0].timeoutMs, 10000u);
  EXPECT_EQ(boxes[0].style & BOX_KIND_MASK, unsigned(BOX_KIND_ERROR));
}

TEST_F(StartupTest, NothingIsWrittenAfterTheUsageBox) {
  writeTestFile(list, "http://h/a\r\n");
  ASSERT_EQ(start("/?"), 0);
  EXPECT_EQ(uriList.count, 0);
  closeDown(state, 1);
  EXPECT_EQ(readTestFile(ini), "<missing>");
  EXPECT_EQ(readTestFile(list), "http://h/a\r\n");
}

TEST_F(StartupTest, LogFileNamedOnTheCommandLineTurnsAllOnAgainstTheSettings) {
  writeTestFile(ini, "[Log]\r\nAll=No\r\n");
  ASSERT_EQ(start("/log:\"" + path("x.log") + "\""), 1);
  EXPECT_EQ(logSwitches.all, 1u);
  EXPECT_EQ(std::string(fetchOptions.logPath), path("x.log"));
}

// [Fetch] Connections sets /conn: when the command line does not; a value outside 1 to 16 is
// logged and leaves one connection.
TEST_F(StartupTest, ConnectionsFromTheSettingsUnlessTheCommandLineSaysOtherwise) {
  struct Case {
    const char* value;
    const char* option;
    uint32_t connections;
    bool logged;
  } const cases[] = {
      {"4", "", 4, false},  {"16", "", 16, false},     {"0", "", 0, true},        {"17", "", 0, true},
      {"4x", "", 0, true},  {"", "", 0, false},        {"4", "/conn:2", 2, false}, {"x", "/conn:3", 3, false},
  };
  for (const Case& c : cases) {
    resetFetchOptions();
    releaseFileLock(state.listLock);
    writeTestFile(ini, std::string("[Fetch]\r\nConnections=") + c.value + "\r\n");
    const std::string logPath = path("conn.log");
    std::remove(logPath.c_str());
    ASSERT_EQ(start(std::string(c.option) + " /log:\"" + logPath + "\""), 1) << c.value;
    EXPECT_EQ(fetchOptions.connections, c.connections) << c.value << " " << c.option;
    closeLog();
    EXPECT_EQ(readTestFile(logPath).find("[Fetch] Connections=") != std::string::npos, c.logged) << c.value;
  }
}

TEST_F(StartupTest, StopAndTheEndOfARun) {
  requestStop();
  EXPECT_EQ(runState.stopRequested, 1u);
  fetchOptions.unattended = 1;
  EXPECT_EQ(fetchFinished(), 0);  // a stopped unattended run does not close by itself
  EXPECT_EQ(runState.stopRequested, 0u);
  EXPECT_EQ(fetchFinished(), 1);
}

}  // namespace
