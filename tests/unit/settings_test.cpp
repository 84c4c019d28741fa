// Persistent settings: the clamps of the column widths, the Yes/No rule of the log switches
// and /log:, the write-all order, widths that stop the writing, the window rectangle, and
// a settings file named by /i: that leaves the default one alone, and runs that share one
// settings file at the same time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "config/ini_file.h"
#include "config/fetch_options.h"
#include "config/paths.h"
#include "diag/log.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "support/temp_folder.h"
#include "text/text.h"

namespace {

class PersistentSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFetchOptions();
    resetLog();
    resetPersistentSettings();
    folder = makeTempFolder("settings");
    ASSERT_FALSE(folder.empty());
    file = pathIn(folder, "other.ini");
    ASSERT_TRUE(copyText(fetchOptions.settingsFile, file.c_str()));
  }
  void TearDown() override {
    resetFetchOptions();
    resetLog();
    resetPersistentSettings();
    setIniLockWait(0);
    removeTempFolder(folder);
  }
  void write(const std::string& content) const { writeTestFile(file, content); }

  std::string folder, file;
  PersistentSettings& s = persistentSettings;
};

TEST_F(PersistentSettingsTest, MissingFileKeepsTheDefaults) {
  readSettings(s);
  EXPECT_EQ(s.columnWidths[0], 200u);
  EXPECT_EQ(s.columnWidths[1], 20u);
  EXPECT_EQ(s.columnWidths[2], 180u);
  EXPECT_EQ(s.columnWidths[3], 80u);
  EXPECT_STREQ(s.recentFolders, "");
  EXPECT_STREQ(s.lastFolder, "");
  EXPECT_EQ(s.windowLeft | s.windowTop | s.windowRight | s.windowBottom, 0);
  EXPECT_EQ(logSwitches.all | logSwitches.header | logSwitches.progress | logSwitches.error | logSwitches.apiError, 0u);
}

TEST_F(PersistentSettingsTest, ColumnWidthsAreClampedTo10Through2000) {
  const struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {{"5", 10},      {"0", 10},       {"10", 10}, {"2000", 2000},
               {"2001", 2000}, {"99999", 2000}, {"x", 20},  {"-3", 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    resetPersistentSettings();
    write(std::string("[Window]\nColumn1=") + c.text + "\n");
    readSettings(s);
    EXPECT_EQ(s.columnWidths[1], c.want);
    EXPECT_EQ(s.columnWidths[0], 200u);
  }
}

TEST_F(PersistentSettingsTest, OnlyYesTurnsOnASwitchThatWasOff) {
  const struct Case {
    uint32_t before;
    const char* text;
    uint32_t want;
  } cases[] = {{0, "Yes", 1}, {0, "yES", 1}, {0, "1", 0}, {0, "no", 0}, {1, "no", 0}, {1, "NO", 0}, {1, "1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.text);
    resetLog();
    logSwitches.all = c.before;
    write(std::string("[Log]\nAll=") + c.text + "\nError=Yes\n");
    readSettings(s);
    EXPECT_EQ(logSwitches.all, c.want);
    EXPECT_EQ(logSwitches.error, 1u);
  }
}

// Fetch/Sync: only a No turns the flush of finished files off; the key is never written.
TEST_F(PersistentSettingsTest, SyncNoTurnsTheFlushOffAndIsNeverWritten) {
  const struct Case {
    const char* text;  // the file's content
    uint32_t noSync;
  } cases[] = {{"", 0},
               {"[Fetch]\nSync=No\n", 1},
               {"[fetch]\nsync = no\n", 1},
               {"[Fetch]\nSync=Yes\n", 0},
               {"[Fetch]\nSync=0\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fetchOptions.noSync = 0;
    write(c.text);
    readSettings(s);
    EXPECT_EQ(fetchOptions.noSync, c.noSync);
    writeSettings(s, 1);
    const std::string written = readTestFile(file), given = c.text;
    EXPECT_EQ(written.find("ync") == std::string::npos, given.find("ync") == std::string::npos) << written;
    EXPECT_EQ(written.find("ync"), written.rfind("ync")) << written;
  }
}

TEST_F(PersistentSettingsTest, LogFileTurnsAllOnWhenNoSwitchIsOn) {
  fetchOptions.logPathIsFile = 1;
  logSwitches.all = 1;  // as /log: set it
  write("[Log]\nAll=No\nHeader=No\nProgress=No\nApiError=No\nError=No\n");
  readSettings(s);
  EXPECT_EQ(logSwitches.all, 1u);

  resetLog();
  logSwitches.all = 1;
  write("[Log]\nAll=No\nHeader=Yes\n");
  readSettings(s);
  EXPECT_EQ(logSwitches.all, 0u);  // another switch is on: All stays as the file says
  EXPECT_EQ(logSwitches.header, 1u);
}

TEST_F(PersistentSettingsTest, WritesEverySettingInOrderAndReadsItBack) {
  logSwitches.progress = 1;
  logSwitches.apiError = 1;
  s.columnWidths[0] = 300;
  copyText(s.recentFolders, "C:\\a| b |");
  copyText(s.lastFolder, "\"C:\\q\"");
  s.windowLeft = -5;
  s.windowTop = 10;
  s.windowRight = 700;
  s.windowBottom = 400;
  writeSettings(s, 1);
  // The names in the order they stand in the file (the writer puts new keys at the end of
  // their section and new sections at the end of the file, so the order is the write order).
  std::string names, text = readTestFile(file);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names += line.substr(0, line.find('=')) + " ";
    at = end + 1;
  }
  EXPECT_EQ(names,
            "[Log] All Header Progress ApiError Error [Window] Column0 Column1 Column2 Column3 Left Top Right Bottom "
            "[Folder] Recent Last ");
  EXPECT_NE(text.find("Progress=Yes"), std::string::npos);
  EXPECT_NE(text.find("Left=-5"), std::string::npos);

  const PersistentSettings written = s;
  resetPersistentSettings();
  resetLog();
  readSettings(s);
  EXPECT_EQ(s.columnWidths[0], 300u);
  EXPECT_STREQ(s.recentFolders, written.recentFolders);
  EXPECT_STREQ(s.lastFolder, written.lastFolder);
  EXPECT_EQ(s.windowLeft, -5);
  EXPECT_EQ(s.windowBottom, 400);
  EXPECT_EQ(logSwitches.progress, 1u);
  EXPECT_EQ(logSwitches.apiError, 1u);
}

TEST_F(PersistentSettingsTest, AWidthBelowOneStopsTheWidthsAndMinimizedKeepsTheRectangle) {
  write("[Window]\nColumn0=11\nColumn1=12\nColumn2=13\nColumn3=14\nLeft=1\nTop=2\nRight=3\nBottom=4\n");
  s.columnWidths[0] = 100;
  s.columnWidths[1] = 0;
  s.columnWidths[2] = 50;
  s.windowLeft = 99;
  writeSettings(s, 0);
  resetPersistentSettings();
  readSettings(s);
  EXPECT_EQ(s.columnWidths[0], 100u);
  EXPECT_EQ(s.columnWidths[1], 12u);
  EXPECT_EQ(s.columnWidths[2], 13u);
  EXPECT_EQ(s.columnWidths[3], 14u);
  EXPECT_EQ(s.windowLeft, 1);
  EXPECT_EQ(s.windowBottom, 4);
}

TEST_F(PersistentSettingsTest, NamedFileInAnotherFolderLeavesTheDefaultFileAlone) {
  const std::string defaultFile = std::string(moduleFolder()) + "Korvane.ini";
  const std::string before = readTestFile(defaultFile);
  FileTime timeBefore{};
  getFileTime(defaultFile.c_str(), timeBefore);
  logSwitches.header = 1;
  writeSettings(s, 1);
  EXPECT_NE(readTestFile(file).find("Header=Yes"), std::string::npos);
  EXPECT_EQ(readTestFile(defaultFile), before);
  FileTime timeAfter{};
  getFileTime(defaultFile.c_str(), timeAfter);
  EXPECT_EQ(fileTimeValue(timeAfter), fileTimeValue(timeBefore));
}

// A key changed by hand while the run went on keeps the hand's value unless this run changed
// it too (a width brought into range on reading counts as changed); a key the file lacks gets
// this run's value, whether it changed it or not.
TEST_F(PersistentSettingsTest, KeysChangedByHandDuringTheRunAreKept) {
  write("[Log]\r\nHeader=No\r\n[Window]\r\nColumn0=300\r\nColumn1=5\r\nLeft=5\r\n");
  readSettings(s);
  ASSERT_EQ(s.columnWidths[1], 10u);  // clamped on reading
  write("[Log]\r\nHeader=Yes\r\n[Window]\r\nColumn0=444\r\nColumn1=5\r\nLeft=6\r\nTop=9\r\n");
  s.windowLeft = 7;  // changed by this run, as the hand did
  writeSettings(s, 1);
  const struct Want {
    const char* section;
    const char* key;
    const char* value;
  } wants[] = {{"Log", "Header", "Yes"},  {"Window", "Column0", "444"}, {"Window", "Column1", "10"},
               {"Window", "Left", "7"},   {"Window", "Top", "9"},       {"Window", "Column2", "180"},
               {"Window", "Bottom", "0"}, {"Log", "All", "No"},         {"Folder", "Last", ""}};
  for (const Want& w : wants) {
    char value[64];
    iniReadString(file.c_str(), w.section, w.key, "<missing>", value, sizeof value);
    EXPECT_STREQ(value, w.value) << w.key;
  }
}

// A settings file that is read-only is left alone; one whose lock another run holds past the
// wait, or whose lock file cannot be made, is not written either, and the caller learns why.
TEST_F(PersistentSettingsTest, ASettingsFileNotWrittenSaysWhy) {
  write("[Log]\r\nAll=No\r\n");
  logSwitches.all = 1;
  std::filesystem::permissions(
      file,
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  EXPECT_EQ(writeSettings(s, 1), INI_READ_ONLY);
  EXPECT_EQ(readTestFile(file), "[Log]\r\nAll=No\r\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

  FileLock other;
  ASSERT_EQ(takeFileLock(file.c_str(), 0, other), FILE_LOCK_TAKEN);
  setIniLockWait(50);
  EXPECT_EQ(writeSettings(s, 1), INI_LOCK_HELD);
  setIniLockWait(0);
  releaseFileLock(other);
  EXPECT_EQ(readTestFile(file), "[Log]\r\nAll=No\r\n");

  ASSERT_EQ(makeFolder((file + ".lock").c_str()), 1);
  EXPECT_EQ(writeSettings(s, 1), INI_NO_LOCK);
  EXPECT_EQ(readTestFile(file), "[Log]\r\nAll=No\r\n");
}

// Three runs closing at once on one settings file that also holds hand-written sections:
// every closing's values, every run's own key and the hand-written lines all survive, and
// no line is torn. Each writer opens the file and its lock through its own handles.
TEST_F(PersistentSettingsTest, RunsClosingAtOnceLoseNoLine) {
  write("[DNS0]\r\nmirror.example=127.0.0.9\r\n\r\n[TLS]\r\nCAFile=/etc/korvane/ca.pem\r\n");
  logSwitches.error = 1;
  s.columnWidths[2] = 321;
  copyText(s.lastFolder, "/home/u/downloads");
  constexpr int kRuns = 3, kClosings = 25;
  std::vector<std::thread> runs;
  for (int run = 0; run < kRuns; ++run) {
    runs.emplace_back([this, run] {
      const std::string section = "Run" + std::to_string(run);
      for (int i = 0; i < kClosings; ++i) {
        writeSettings(s, 1);
        if (!iniWriteString(file.c_str(), section.c_str(), "Closings", std::to_string(i + 1).c_str())) return;
      }
    });
  }
  for (std::thread& t : runs) t.join();

  char value[64];
  const struct Want {
    const char* section;
    const char* key;
    const char* value;
  } wants[] = {{"DNS0", "mirror.example", "127.0.0.9"},
               {"TLS", "CAFile", "/etc/korvane/ca.pem"},
               {"Log", "Error", "Yes"},
               {"Window", "Column2", "321"},
               {"Folder", "Last", "/home/u/downloads"},
               {"Run0", "Closings", "25"},
               {"Run1", "Closings", "25"},
               {"Run2", "Closings", "25"}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.key);
    iniReadString(file.c_str(), w.section, w.key, "<missing>", value, sizeof value);
    EXPECT_STREQ(value, w.value);
  }
  // Every line is a section, a blank line or a key=value line of a known key.
  const std::string text = readTestFile(file);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const std::string name = line.substr(0, line.find('='));
    static const char* const known[] = {
        "[DNS0]\r", "[TLS]\r", "[Log]\r",        "[Window]\r", "[Folder]\r", "[Run0]\r", "[Run1]\r",
        "[Run2]\r", "\r",      "mirror.example", "CAFile",     "All",        "Header",   "Progress",
        "ApiError", "Error",   "Column0",        "Column1",    "Column2",    "Column3",  "Left",
        "Top",      "Right",   "Bottom",         "Recent",     "Last",       "Closings"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || name == k;
    EXPECT_TRUE(isKnown) << "torn or stray line: " << line;
  }
  // No writer left its new file behind.
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::string leaf = item.path().filename().string();
    EXPECT_TRUE(leaf == "other.ini" || leaf == "other.ini.lock") << leaf;
  }
}

}  // namespace
