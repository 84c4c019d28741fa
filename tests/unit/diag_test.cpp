// The log (categories, status line, daily file names, line format, missing folders, the
// cancel notice), the log location and the error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "config/fetch_options.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "diag/secret_mask.h"
#include "front/front.h"
#include "platform/files.h"
#include "support/temp_folder.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {

// The front end as the log sees it: the status texts and the log-opened calls.
std::vector<std::string> statusTexts;
// Plain function pointers carry no context, so what the front end receives is kept in these
// variables. SetUp clears them before each log test.
int logOpenedCalls = 0;
std::vector<std::string> unavailablePaths;
void recordStatus(const char* text) { statusTexts.push_back(text); }
void recordLogOpened() { ++logOpenedCalls; }
void recordUnavailable(const char* path) { unavailablePaths.push_back(path); }
FrontEnd makeRecorder() {
  // The braces value-initialise the struct, so members not assigned below do not hold garbage.
  FrontEnd f{};
  f.setStatus = recordStatus;
  f.logOpened = recordLogOpened;
  f.logUnavailable = recordUnavailable;
  return f;
}
// Only the address of this object is handed to setFrontEnd, so it lives at namespace scope and
// outlasts each test.
const FrontEnd kRecorder = makeRecorder();

// A clock fixed by the test.
SystemTime fixedNow{2024, 1, 3, 31, 12, 0, 0, 0};
// Read anew on each call, so a test moves the log's time by assigning to fixedNow.
SystemTime fixedLocalNow() { return fixedNow; }
const Clock kFixedClock{fixedLocalNow, fixedLocalNow};

// Binary mode keeps CR LF pairs as they are on disk. A file that does not exist reads as an empty
// string, so tests can search for text before any file was created.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh log, default options, an empty recorder, a fixed time and its own
// temporary folder as the log path.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    resetLog();
    resetFetchOptions();
    statusTexts.clear();
    logOpenedCalls = 0;
    unavailablePaths.clear();
    setFrontEnd(&kRecorder);
    // The fields are year, month, weekday, day, hour, minute, second and millisecond. Here the 3
    // is Wednesday and the 31 is the day, which gives the file name 20240131.log.
    fixedNow = SystemTime{2024, 1, 3, 31, 12, 0, 0, 0};
    setLogClock(&kFixedClock);
    folder = makeTempFolder("diag");
    // A fatal failure here makes gtest skip the test body, so nothing is logged to an empty path.
    ASSERT_FALSE(folder.empty());
    useFolder(folder);
  }
  // The log is reset before the folder is removed, because Windows can refuse to delete a file
  // that is still open. The error_code overload keeps a failed removal from throwing out of
  // TearDown.
  void TearDown() override {
    resetLog();
    setFrontEnd(nullptr);
    resetFetchOptions();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // logPath as /l: leaves it: the folder with the separator appended.
  static void useFolder(const fs::path& f) {
    ASSERT_TRUE(copyText(fetchOptions.logPath, f.string().c_str()));
    ASSERT_TRUE(appendText(fetchOptions.logPath, kPathSeparatorText));
  }

  std::string logText(const char* name = "20240131.log") { return readAll(folder / name); }

  fs::path folder;
};

// The flags are bits: 0x01 time prefix, 0x02 line end, 0x04 progress, 0x08 failed call, 0x10
// header, 0x20 error. 0x40 keeps a text out of the "all" switch but not out of its own category:
// 0x43 is not written with all on, while 0x50 is written with header on.
TEST_F(LogTest, CategoriesDecideWhatReachesTheFile) {
  struct Case {
    const char* what;
    LogSwitches switches;  // all, header, progress, error, apiError
    uint32_t flags;
    bool written;
  } cases[] = {
      {"All: progress line", {1, 0, 0, 0, 0}, 0x07, true},
      {"All: failed call", {1, 0, 0, 0, 0}, 0x0B, true},
      {"All: header", {1, 0, 0, 0, 0}, 0x13, true},
      {"All: status-line text only", {1, 0, 0, 0, 0}, 0x43, false},
      {"Error only: time-out line", {0, 0, 0, 1, 0}, 0x23, true},
      {"Error only: failed call", {0, 0, 0, 1, 0}, 0x0B, false},
      {"Error only: progress line", {0, 0, 0, 1, 0}, 0x07, false},
      {"ApiError only: failed call", {0, 0, 0, 0, 1}, 0x0B, true},
      {"Progress only: progress line", {0, 0, 1, 0, 0}, 0x07, true},
      {"Progress only: header", {0, 0, 1, 0, 0}, 0x13, false},
      {"Header only: header", {0, 1, 0, 0, 0}, 0x13, true},
      {"Header only: not-all text with the header bit", {0, 1, 0, 0, 0}, 0x50, true},
      {"nothing on", {0, 0, 0, 0, 0}, 0x27, false},
  };
  // The file grows across the cases, so each message carries its own number and a search cannot
  // hit the line of an earlier case.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logSwitches = c.switches;
    const std::string text = "message " + std::to_string(n++);
    writeLog(c.flags, "%s", text.c_str());
    // The log is still open here, so the message has to be readable in the file as soon as
    // writeLog returns.
    EXPECT_EQ(logText().find(text) != std::string::npos, c.written);
  }
}

// The window switches categories while the worker logs: each switch changes under the log's
// lock (ThreadSanitizer would see a switch written beside the worker's reads), and a message
// written after a switch went on is in the file.
TEST_F(LogTest, SwitchesChangeWhileAnotherThreadLogs) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      writeLog(0x23, "error %d", i);
      // The header switch may change between the check and the write. The test does not assert on
      // the worker's lines, so either outcome is fine.
      if (headerLogWanted()) writeLog(0x13, "GET /%d HTTP/1.1....", i);
    }
    done = true;
  });
  // The value alternates between 0 and 1, with header set to the opposite of error. Only this
  // thread changes the switches, so after both calls their sum must be 1.
  for (uint32_t on = 0; !done; on ^= 1) {
    setLogSwitch(&LogSwitches::error, on);
    setLogSwitch(&LogSwitches::header, on ^ 1);
    const LogSwitches now = currentLogSwitches();
    EXPECT_EQ(now.error + now.header, 1u);
  }
  worker.join();
  // The loop may have stopped with error on or off, or not have run at all, so it is switched on
  // explicitly before the last message.
  setLogSwitch(&LogSwitches::error, 1);
  writeLog(0x23, "after the switch");
  EXPECT_NE(logText().find("after the switch"), std::string::npos);
  EXPECT_EQ(currentLogSwitches().all, 0u);
}

// With all on, these texts do go to the file. The empty status list shows that the header bit
// alone keeps them off the status line.
TEST_F(LogTest, HeaderTextNeverReachesTheStatusLine) {
  logSwitches.all = 1;
  writeLog(0x11, "Response {");
  writeLog(0x10, "%s..", "HTTP/1.1 200 OK");
  writeLog(0x12, "}");
  writeLog(0x13, "GET / HTTP/1.1....");
  EXPECT_TRUE(statusTexts.empty());
  writeLog(0x43, "Receiving from %s", "host");  // shown, not written
  writeLog(0x07, "step %d", 2);
  EXPECT_EQ(statusTexts, (std::vector<std::string>{"Receiving from host", "step 2"}));
  // The status line gets the text even when nothing goes to any file.
  logSwitches = LogSwitches{};
  writeLog(0x23, "quiet");
  EXPECT_EQ(statusTexts.back(), "quiet");
}

TEST_F(LogTest, PasswordsInUrisNeverReachFileOrStatusLine) {
  logSwitches.all = 1;
  // One pass per category. Each passes through the same masking, but the header pass reaches only
  // the file.
  for (uint32_t flags : {uint32_t(kLogProgress), uint32_t(LOG_TIME | LOG_EOL | LOG_ERROR), uint32_t(kLogHeader)})
    writeLog(flags, "Moved to %s from %s.", "http://u:s3cret@h:81/a.txt", "https://v:w@g/");
  closeLog();
  const std::string text = logText();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("v:w@"), std::string::npos) << text;
  size_t lines = 0;
  // The first search needs both masked URIs in one line. The later ones look for the first URI
  // only and start one character further on, so each line counts once and the three flag sets give
  // 3.
  for (size_t at = text.find("Moved to http://u:***@h:81/a.txt from https://v:***@g/."); at != std::string::npos;
       at = text.find("Moved to http://u:***@h:81/a.txt", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << text;
  for (const std::string& status : statusTexts) EXPECT_EQ(status.find("s3cret"), std::string::npos) << status;
  // Without this, the loop above would also pass if no status text had arrived.
  EXPECT_FALSE(statusTexts.empty());
}

TEST_F(LogTest, LinesHaveTheTimePrefixAndEndInCrLf) {
  logSwitches.all = 1;
  fixedNow = SystemTime{2024, 1, 3, 31, 7, 8, 9, 12};
  writeLog(0x07, "Connecting %s:%d", "host", 80);
  // One line built from three calls: 0x11 writes the time prefix without a line end, 0x10 adds
  // bare text, and 0x12 adds the closing brace and the line end.
  writeLog(0x11, "Response {");
  writeLog(0x10, "%s..", "HTTP/1.1 200 OK");
  writeLog(0x12, "}");
  writeLog(0x0B, "API socket() failed(%08X/%s) !", 0x2741u, "text");
  // A line feed inside the text becomes CR LF, but the second half gets no time prefix of its own.
  writeLog(0x03, "two\nlines");
  EXPECT_EQ(logText(),
            "[2024-01-31,07:08:09.012] Connecting host:80\r\n"
            "[2024-01-31,07:08:09.012] Response {HTTP/1.1 200 OK..}\r\n"
            "[2024-01-31,07:08:09.012] API socket() failed(00002741/text) !\r\n"
            "[2024-01-31,07:08:09.012] two\r\nlines\r\n");
  EXPECT_EQ(logOpenedCalls, 1);
}

TEST_F(LogTest, ARunKeepsTheFileOfTheDayItStarted) {
  logSwitches.all = 1;
  fixedNow = SystemTime{2024, 1, 3, 31, 23, 59, 58, 0};
  writeLog(0x07, "before midnight");
  // Seven seconds later, on the next day. The prefix follows the clock while the file stays the
  // one already open.
  fixedNow = SystemTime{2024, 2, 4, 1, 0, 0, 5, 0};
  writeLog(0x07, "after midnight");
  EXPECT_EQ(logText(), "[2024-01-31,23:59:58.000] before midnight\r\n[2024-02-01,00:00:05.000] after midnight\r\n");
  EXPECT_FALSE(fs::exists(folder / "20240201.log"));
  char path[kPathSize];
  // flushLog also reports the path of the file in use, which shows the name did not change at
  // midnight.
  ASSERT_EQ(flushLog(path, sizeof path), 1);
  EXPECT_EQ(fs::path(path), folder / "20240131.log");

  closeLog();  // the run ends; the next one opens the file of its own day
  writeLog(0x07, "next run");
  EXPECT_EQ(logText("20240201.log"), "[2024-02-01,00:00:05.000] next run\r\n");
  ASSERT_EQ(flushLog(path, sizeof path), 1);
  EXPECT_EQ(fs::path(path), folder / "20240201.log");
  EXPECT_EQ(logOpenedCalls, 2);
}

TEST_F(LogTest, ALogFileNamedByTheUserTakesEveryDay) {
  const fs::path file = folder / "all.txt";
  ASSERT_TRUE(copyText(fetchOptions.logPath, file.string().c_str()));
  // With this flag logPath is the file itself, so no daily name is appended to it.
  fetchOptions.logPathIsFile = 1;
  logSwitches.all = 1;
  writeLog(0x03, "day one");
  // Closing makes the second message open the file again. Both lines must remain, so reopening
  // appends rather than truncates.
  closeLog();
  fixedNow.day = 1;
  fixedNow.month = 2;
  writeLog(0x03, "day two");
  EXPECT_EQ(readAll(file), "[2024-01-31,12:00:00.000] day one\r\n[2024-02-01,12:00:00.000] day two\r\n");
}

TEST_F(LogTest, AMissingFolderWritesNothingAndIsToldOnce) {
  const fs::path missing = folder / "missing";
  // Replaces the path set by SetUp with a folder that was not created.
  useFolder(missing);
  logSwitches.all = 1;
  writeLog(0x07, "lost");
  writeLog(0x07, "lost again");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(logOpenedCalls, 0);
  char path[kPathSize];
  // No file could be opened, so there is nothing to flush and the call returns 0.
  EXPECT_EQ(flushLog(path, sizeof path), 0);
  EXPECT_EQ(statusTexts.size(), 2u);  // the status line still shows them
  // The front end hears of it once, with the file that could not be opened.
  ASSERT_EQ(unavailablePaths.size(), 1u);
  EXPECT_EQ(unavailablePaths[0], (missing / "20240131.log").string());
  // Once the folder is there the next message opens the file.
  fs::create_directories(missing);
  // A failed open is tried again on a later message. The two lost lines are not written
  // afterwards: the file holds only this one.
  writeLog(0x03, "found");
  EXPECT_EQ(readAll(missing / "20240131.log"), "[2024-01-31,12:00:00.000] found\r\n");
  EXPECT_EQ(logOpenedCalls, 1);
}

TEST_F(LogTest, LongMessagesAreWrittenWholeUpToOneMebibyte) {
  logSwitches.all = 1;
  const std::string longText(10000, 'x');
  // 0x02 alone gives a line end without a time prefix, so the file holds just the text and CR LF.
  writeLog(0x02, "%s", longText.c_str());
  const std::string tooLong(2 * 1048576, 'y');
  writeLog(0x02, "%s", tooLong.c_str());
  // The 2097152-character message is cut to 1048575 characters, one less than a mebibyte, and
  // still gets its line end.
  EXPECT_EQ(logText(), longText + "\r\n" + std::string(1048575, 'y') + "\r\n");
  EXPECT_EQ(statusTexts.at(0), longText);
}

TEST_F(LogTest, CancelIsNotedOnceAfterEachReset) {
  logSwitches.progress = 1;
  // An argument of 1 re-arms the notice and 0 writes it if armed. The sequence 1, 0, 0, 1, 0
  // therefore gives two lines, with the second 0 in a row staying silent.
  noteCancel(1);
  noteCancel(0);
  noteCancel(0);
  noteCancel(1);
  noteCancel(0);
  EXPECT_EQ(logText(), "[2024-01-31,12:00:00.000] canceled !\r\n[2024-01-31,12:00:00.000] canceled !\r\n");
}

TEST_F(LogTest, TheLocationFallsBackToTheListFolderOrTheCurrentFolder) {
  const std::string sep = kPathSeparatorText;
  // The current folder belongs to the whole process, so it is restored at the end, before TearDown
  // removes the folder the test was running in.
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  char current[kPathSize];
  // The expected paths use what currentFolder reports, since it may be spelled differently from
  // folder, for example through a symbolic link.
  ASSERT_EQ(currentFolder(current, sizeof current), 1);
  // A root path already ends in a separator, so the expected text is the root itself with no
  // second separator.
  const std::string root = fs::current_path().root_path().string();
  struct Case {
    std::string given;  // logPath before
    bool listFileGiven;
    std::string listFile;
    std::string expected;
    bool atRoot;  // run in the root of the current drive
  } cases[] = {
      {"", true, "a" + sep + "b" + sep + "list.lst", "a" + sep + "b" + sep, false},
      {"", true, sep + "list.lst", sep, false},
      {"", false, "", std::string(current) + sep, false},
      {"", true, "", std::string(current) + sep, false},
      {"", true, "list.lst", std::string(current) + sep, false},
      {"", false, "", root, true},
      {"elsewhere" + sep, true, "a" + sep + "list.lst", "elsewhere" + sep, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.atRoot) fs::current_path(root);
    ASSERT_TRUE(copyText(fetchOptions.logPath, c.given.c_str()));
    // Null stands for no list file and differs from an empty name, yet both lead to the current
    // folder, as does a bare "list.lst". A list file with a folder part gives that part with its
    // separator, and a logPath already set is left alone.
    fixLogLocation(c.listFileGiven ? c.listFile.c_str() : nullptr);
    EXPECT_EQ(std::string(fetchOptions.logPath), c.expected);
    if (c.atRoot) fs::current_path(folder);
  }
  fs::current_path(saved);
}

TEST(ErrorText, GivesTheSystemTextOrTheProgramsOwn) {
  // A real failure gives a real code with a one-line text.
  EXPECT_EQ(openFile("korvane-no-such-folder/no-such-file", "rb"), nullptr);
  // Fetched directly after the failed open, before another system call can overwrite the code.
  const uint32_t code = lastSystemError();
  ASSERT_NE(code, 0u);
  char* text = errorText(code);
  ASSERT_NE(text, nullptr);
  EXPECT_GT(strlen(text), 0u);
  // The text must fit inside a single log line, so it may hold no line break.
  EXPECT_EQ(strpbrk(text, "\r\n"), nullptr);
  freeErrorText(text);

  // A code with the 0x20000000 bit set gets the program's own text, not one from the system.
  text = errorText(0x20000000u | 5u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "不明なエラー");
  freeErrorText(text);

  // For a code without a text errorText returns null, while the ErrorText object gives an empty
  // string that can go straight into a format.
  EXPECT_EQ(errorText(0x0FFFFFF0u), nullptr);
  EXPECT_STREQ(ErrorText(0x0FFFFFF0u).text(), "");
  freeErrorText(nullptr);
}

// ---- credential values in logged heads ----------------------------------------------------

TEST(SecretMask, CredentialValuesOfHeads) {
  // Masking keeps the length: each secret character becomes one asterisk, so "xyz" turns into
  // "***". Header names match whole and in any case, which leaves X-Cookie and Authorization-X
  // alone. A scheme word such as Basic stays readable only if credentials follow on the same line.
  // In Set-Cookie only the cookie's value is masked, not its attributes.
  const struct {
    const char* head;
    const char* masked;
  } cases[] = {
      {"GET / HTTP/1.1\r\nCookie: a=1; sid=xyz\r\nX-Cookie: b=2\r\ncookie: c=33\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie: a=*; sid=***\r\nX-Cookie: b=2\r\ncookie: c=**\r\n\r\n"},
      {"Authorization: Basic dXNlcjpwdw==\r\nProxy-Authorization: secret\r\n",
       "Authorization: Basic ************\r\nProxy-Authorization: ******\r\n"},
      {"authorization: Digest u=\"a\", r=\"b\"\r\n", "authorization: Digest ****** *****\r\n"},
      // Header-file lines that end in LF alone, and a folded line.
      {"X-A: 1\nAuthorization: Bearer abc\nCookie: k\n", "X-A: 1\nAuthorization: Bearer ***\nCookie: *\n"},
      {"Authorization: Basic\r\n  dXNlcg==\r\nX-B: 2\r\n", "Authorization: *****\r\n  ********\r\nX-B: 2\r\n"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=xyz; Path=/; Secure\r\nSet-Cookie:  b = 2 ;x\r\n",
       "HTTP/1.1 200 OK\r\nSet-Cookie: sid=***; Path=/; Secure\r\nSet-Cookie:  b = * ;x\r\n"},
      {"X-Authorization: a\r\nAuthorization-X: b\r\n", "X-Authorization: a\r\nAuthorization-X: b\r\n"},
  };
  for (const auto& c : cases) {
    // The head is copied because maskSecrets writes into the buffer it is given, and a string
    // literal must not be modified.
    std::string text = c.head;
    maskSecrets(text.data());
    EXPECT_EQ(text, c.masked) << c.head;
  }
  // Here the function gets the bare value, without the header name in front.
  char value[] = "sid=xyz; Domain=example.com";
  maskSetCookieValue(value);
  EXPECT_STREQ(value, "sid=***; Domain=example.com");
}

}  // namespace
