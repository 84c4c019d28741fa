// Platform services as both builds see them: renames that never replace, file sizes and
// times, paths, the movable memory block, time conversions, libraries and error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/durable_file.h"
#include "platform/durable_file_shared.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "platform/memblock.h"
#include "platform/sockets.h"
#include "platform/stream_lock.h"
#include "platform/system_error.h"
#include "platform/utf16_text.h"
#include "support/temp_folder.h"

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#define KORVANE_POSIX_FILES 1
#endif

namespace {

namespace fs = std::filesystem;

// Writes target the way the list and the settings are written: a temp file beside it,
// finished over it.
int rewrite(const std::string& target, const std::string& text) {
  char temp[512];
  FILE* file = createTempBeside(target.c_str(), temp, sizeof temp);
  return file ? finishTempFile(file, temp, target.c_str(), text.data(), text.size()) : 0;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTempFolder("platform");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { removeTempFolder(folder_); }
  std::string path(const char* name) const { return pathIn(folder_, name); }

  std::string folder_;
};

// The lock beside a file: a second handle (here, of the same process) waits and gives up
// after its wait, gets the lock once the first lets go, and a lock file that cannot be made
// says so instead of claiming the lock.
TEST_F(PlatformFiles, FileLocksExcludeEveryOtherHandle) {
  const std::string file = path("shared.ini");
  FileLock first, second;
  ASSERT_EQ(takeFileLock(file.c_str(), 0, first), FILE_LOCK_TAKEN);
  EXPECT_EQ(fileExists((file + ".lock").c_str()), 1);
  const uint64_t start = tickMs();
  EXPECT_EQ(takeFileLock(file.c_str(), 200, second), FILE_LOCK_HELD_ELSEWHERE);
  EXPECT_GE(tickMs() - start, 200u);
  EXPECT_EQ(second.handle, -1);
  std::thread letGo([&] {
    sleepMs(100);
    releaseFileLock(first);
  });
  EXPECT_EQ(takeFileLock(file.c_str(), 10000, second), FILE_LOCK_TAKEN);  // waits for the release
  letGo.join();
  releaseFileLock(second);
  releaseFileLock(second);  // a lock not held: nothing happens
  EXPECT_EQ(takeFileLock(path("no-such-folder/x.ini").c_str(), 0, second), FILE_LOCK_NO_LOCK_FILE);
}

// A lock file lives only while its lock is held. A waiter that gets the lock on a file the
// holder removed on letting go takes the one under the name instead, so that two holders
// never hold "the" lock at once: here the third try must find the waiter holding it.
TEST_F(PlatformFiles, LockFilesAreGoneWithTheirLockAndNeverLockTwice) {
  const std::string file = path("list.lst"), lockFile = file + ".lock";
  FileLock first, waiter, third;
  ASSERT_EQ(takeFileLock(file.c_str(), 0, first), FILE_LOCK_TAKEN);
  std::atomic<int> waited{-2};
  std::thread other([&] { waited = takeFileLock(file.c_str(), 10000, waiter); });
  sleepMs(100);  // the waiter has the old lock file open by now
  releaseFileLock(first);
  other.join();
  ASSERT_EQ(waited, FILE_LOCK_TAKEN);
  EXPECT_EQ(fileExists(lockFile.c_str()), 1);
  EXPECT_EQ(takeFileLock(file.c_str(), 0, third), FILE_LOCK_HELD_ELSEWHERE);
  releaseFileLock(waiter);
  EXPECT_EQ(fileExists(lockFile.c_str()), 0);
  ASSERT_EQ(takeFileLock(file.c_str(), 0, third), FILE_LOCK_TAKEN);
  releaseFileLock(third);
  EXPECT_EQ(fileExists(lockFile.c_str()), 0);
}

// A lock file this process may only read still locks (the lock needs no write access); a
// lock file that cannot be opened at all (here a folder of that name) is no lock.
TEST_F(PlatformFiles, ALockFileThatMayOnlyBeReadStillLocks) {
  const std::string file = path("k.ini"), lockFile = file + ".lock";
  writeTestFile(lockFile, "");
  fs::permissions(lockFile, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#ifdef KORVANE_POSIX_FILES
  if (geteuid() == 0) {
    // The superuser may write any file: the check runs as an unprivileged user.
    fs::permissions(folder_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
          FileLock lock;
          _exit(takeFileLock(file.c_str(), 0, lock) == FILE_LOCK_TAKEN ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
#endif
  FileLock lock, second;
  ASSERT_EQ(takeFileLock(file.c_str(), 0, lock), FILE_LOCK_TAKEN);
  EXPECT_EQ(takeFileLock(file.c_str(), 0, second), FILE_LOCK_HELD_ELSEWHERE);
  releaseFileLock(lock);

  const std::string blocked = path("blocked.ini");
  ASSERT_EQ(makeFolder((blocked + ".lock").c_str()), 1);
  EXPECT_EQ(takeFileLock(blocked.c_str(), 0, lock), FILE_LOCK_NO_LOCK_FILE);
  EXPECT_EQ(lock.handle, -1);
}

// A rewritten file keeps the permission bits its owner gave it (a list holding a password
// stays 0600) and its owner and group; the temp file is never more open than the target.
TEST_F(PlatformFiles, ARewrittenFileKeepsItsModeAndOwner) {
#ifdef KORVANE_POSIX_FILES
  const mode_t modes[] = {0600, 0640, 0644, 0660, 0604, 0664, 0666, 0700, 0755, 0620};
  for (const mode_t mode : modes) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    const std::string target = path("mode.lst");
    writeTestFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    char temp[512];
    FILE* file = createTempBeside(target.c_str(), temp, sizeof temp);
    ASSERT_NE(file, nullptr);
    struct stat st;
    ASSERT_EQ(stat(temp, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << "the temp file while it is written";
    ASSERT_EQ(finishTempFile(file, temp, target.c_str(), "new", 3), 1);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(readTestFile(target), "new");
  }
  if (geteuid() == 0) {
    const std::string target = path("owned.lst");
    writeTestFile(target, "old");
    ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
    ASSERT_EQ(rewrite(target, "new"), 1);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
#else
  GTEST_SKIP() << "permission bits and owners are a POSIX matter";
#endif
}

// What tells a read-only file: its mode on Linux (by the bits, also for the superuser),
// the read-only attribute on Windows.
TEST_F(PlatformFiles, ReadOnlyFilesAreTold) {
  const std::string file = path("ro.ini");
  EXPECT_EQ(fileIsReadOnly(file.c_str()), 0);  // missing
  writeTestFile(file, "x");
  EXPECT_EQ(fileIsReadOnly(file.c_str()), 0);
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(fileIsReadOnly(file.c_str()), 1);
  EXPECT_EQ(fileIsReadOnly(folder_.c_str()), 0);
}

// Temp files of a target that nobody holds (a run killed while writing) go when the target
// is written next; one that a live writer still holds, and files of other forms, stay.
TEST_F(PlatformFiles, StaleTempFilesAreRemovedWhenTheFileIsWritten) {
  const std::string target = path("l.lst");
  const char* stale[] = {"l.lst.4242-0-18c2a.tmp", "l.lst.1-17-0.tmp"};
  const char* others[] = {"l.lst.x-1-2.tmp", "l.lst.1-2-3.tmp.bak", "m.lst.1-2-3.tmp", "l.lst.1-2.tmp", "l.lst"};
  for (const char* name : stale) writeTestFile(path(name), "left over");
  for (const char* name : others) writeTestFile(path(name), "other");
  char live[512];
  FILE* held = createTempBeside(target.c_str(), live, sizeof live);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(rewrite(target, "new"), 1);
  for (const char* name : stale) EXPECT_EQ(fileExists(path(name).c_str()), 0) << name;
  for (const char* name : others) EXPECT_EQ(fileExists(path(name).c_str()), 1) << name;
  EXPECT_EQ(fileExists(live), 1) << "a temp file a writer holds";
  EXPECT_EQ(syncAndClose(held), 1);
  ASSERT_EQ(rewrite(target, "newer"), 1);
  EXPECT_EQ(fileExists(live), 0);
  EXPECT_EQ(readTestFile(target), "newer");

  const struct {
    const char* leaf;
    const char* name;
    bool want;
  } names[] = {
      {"l.lst", "l.lst.12-0-1a2b.tmp", true}, {"l.lst", "l.lst.12-0-.tmp", false}, {"l.lst", "l.lst.-0-1.tmp", false},
      {"l.lst", "l.lstx12-0-1.tmp", false},   {"l", "l.1-2-3.tmp", true},          {"l", "l.lst.1-2-3.tmp", false}};
  for (const auto& n : names) EXPECT_EQ(isTempNameOf(n.leaf, n.name), n.want) << n.name;
}

// An append that does not fit (a file size limit stands in for a full disk) leaves the file
// as it was, never with a part of the text.
TEST_F(PlatformFiles, AnAppendThatDoesNotFitLeavesTheFileAsItWas) {
  const std::string other = path("y.did");
  writeTestFile(other, "abc");
  EXPECT_EQ(appendToFileDurably(other.c_str(), "def", 3), 1);
  EXPECT_EQ(cutFileBack(other.c_str(), 2), 1);
  EXPECT_EQ(readTestFile(other), "ab");
#ifdef KORVANE_POSIX_FILES
  const std::string file = path("x.did");
  const std::string before(1000, 'o');
  writeTestFile(file, before);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 1500;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string more(2000, 'n');
  uint64_t sizeBefore = 0;
  const int appended = appendToFileDurably(file.c_str(), more.data(), more.size(), &sizeBefore);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(sizeBefore, 1000u);
  EXPECT_EQ(readTestFile(file), before);
#else
  GTEST_SKIP() << "no file size limit here";
#endif
}

// A new file beside the target never takes an existing name, and the durable replace swaps it in.
TEST_F(PlatformFiles, TempFilesBesideATargetAreNewAndReplaceIt) {
  const std::string target = path("list.lst");
  writeTestFile(target, "old");
  char one[512], two[512];
  FILE* a = createTempBeside(target.c_str(), one, sizeof one);
  FILE* b = createTempBeside(target.c_str(), two, sizeof two);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STRNE(one, two);
  EXPECT_EQ(std::string(one).rfind(target + ".", 0), 0u);
  fputs("new", a);
  EXPECT_EQ(syncAndClose(a), 1);
  EXPECT_EQ(syncAndClose(b), 1);
  EXPECT_EQ(replaceFileDurably(one, target.c_str()), 1);
  EXPECT_EQ(readTestFile(target), "new");
  EXPECT_EQ(fileExists(one), 0);
  EXPECT_EQ(deleteFile(two), 1);
  char small[8];
  EXPECT_EQ(createTempBeside(target.c_str(), small, sizeof small), nullptr);
  EXPECT_EQ(appendToFileDurably(target.c_str(), "+more", 5), 1);
  EXPECT_EQ(readTestFile(target), "new+more");
}

TEST_F(PlatformFiles, RenameNeverReplaces) {
  const std::string a = path("a.txt"), b = path("b.txt"), c = path("c.txt");
  writeTestFile(a, "A");
  writeTestFile(b, "B");
  EXPECT_EQ(renameNoReplace(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(readTestFile(a), "A");
  EXPECT_EQ(readTestFile(b), "B");
  EXPECT_EQ(renameNoReplace(a.c_str(), c.c_str()), 1);
  EXPECT_EQ(fileExists(a.c_str()), 0);
  EXPECT_EQ(readTestFile(c), "A");
  EXPECT_EQ(renameNoReplace(a.c_str(), path("d.txt").c_str()), 0);  // source gone

  const std::string sub1 = path("sub1"), sub2 = path("sub2");
  ASSERT_EQ(makeFolder(sub1.c_str()), 1);
  ASSERT_EQ(makeFolder(sub2.c_str()), 1);
  EXPECT_EQ(renameNoReplace(sub1.c_str(), sub2.c_str()), 0);
  EXPECT_EQ(renameNoReplace(c.c_str(), sub2.c_str()), 0);
  EXPECT_EQ(isFolder(sub2.c_str()), 1);
}

TEST_F(PlatformFiles, NamesInTheProgramCodePage) {
  const std::string name = path("表示.txt"), renamed = path("表示.txt.Get");
  writeTestFile(name, "data");
  EXPECT_EQ(fileExists(name.c_str()), 1);
  // The system sees the same characters (on Windows: the name went to UTF-16 correctly).
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder_) / std::filesystem::path(u8"表示.txt")));
  EXPECT_EQ(renameNoReplace(name.c_str(), renamed.c_str()), 1);
  EXPECT_EQ(readTestFile(renamed), "data");
  EXPECT_EQ(deleteFile(renamed.c_str()), 1);
  EXPECT_EQ(fileExists(renamed.c_str()), 0);
}

// Wide text from the system becomes the program's text only when every character has a form
// there: code page 932 refuses what it lacks (no look-alike "Jose", no "?"), and its
// double-byte characters whose second byte is 0x5C ('\\') come out whole.
TEST(PlatformTest, Utf16ToProgramTextRefusesWhatTheCodePageLacks) {
  const struct {
    const char16_t* wide;
    const char* sjis;  // null: refused in code page 932
    const char* utf8;  // null: refused in UTF-8
  } cases[] = {
      {u"plain.txt", "plain.txt", "plain.txt"},
      {u"Jos\u00e9", nullptr, "Jos\xC3\xA9"},
      {u"\uD55C\uAD6D", nullptr, "\xED\x95\x9C\xEA\xB5\xAD"},  // Hangul
      {u"\U0001F600.txt", nullptr, "\xF0\x9F\x98\x80.txt"},    // an emoji, two UTF-16 units
      {u"\u8868", "\x95\x5C", "\xE8\xA1\xA8"},                 // 表
      {u"\u30BD\u30D5\u30C8", "\x83\x5C\x83\x74\x83\x67", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88"},  // ソフト
      {u"\u00A5100", nullptr,
       "\xC2\xA5"
       "100"},  // the yen sign: best fit would give '\\'
      {u"a\xD800"
       u"b",
       nullptr, nullptr},  // a lone surrogate
  };
  const bool sjis = kProgramCodePage == CODEPAGE_SJIS;
  for (const auto& c : cases) {
    const std::u16string wide = c.wide;
    SCOPED_TRACE(testing::Message() << "case of " << wide.size() << " units, first " << unsigned(wide[0]));
    const char* want = sjis ? c.sjis : c.utf8;
    char out[64] = "x";
    const Utf16Conversion got = utf16ToProgramText(wide.data(), wide.size(), out, sizeof out);
    EXPECT_EQ(got, want ? UTF16_CONVERTED : UTF16_NOT_REPRESENTABLE);
    EXPECT_STREQ(out, want ? want : "") << "a refused text leaves nothing behind";
  }
  char small[4] = "x";
  EXPECT_EQ(utf16ToProgramText(u"abcd", 4, small, sizeof small), UTF16_TOO_LONG);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(utf16ToProgramText(u"abc", 3, small, sizeof small), UTF16_CONVERTED);
  EXPECT_STREQ(small, "abc");
}

// One writer per file: a second locked stream finds the file taken, in this process too, and
// under the name the file was renamed to; readers are never held up; closing frees it.
TEST_F(PlatformFiles, LockedStreamHasOneWriter) {
  const std::string get = path("f.bin.Get"), final = path("f.bin");
  int status = -9;
  EXPECT_EQ(openLockedStream(get.c_str(), 0, status), nullptr);
  EXPECT_EQ(status, STREAM_LOCK_FAILED);  // missing, not created
  EXPECT_EQ(fileExists(get.c_str()), 0);

  writeTestFile(get, "hello");
  FILE* first = openLockedStream(get.c_str(), 0, status);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(status, STREAM_LOCK_HELD);
  EXPECT_EQ(openLockedStream(get.c_str(), 1, status), nullptr);
  EXPECT_EQ(status, STREAM_LOCK_TAKEN);
  EXPECT_EQ(readTestFile(get), "hello");  // untouched, and readable while locked

  ASSERT_EQ(std::fseek(first, 0, SEEK_END), 0);
  EXPECT_EQ(std::fwrite(" world", 1, 6, first), 6u);
  ASSERT_EQ(std::fflush(first), 0);
  EXPECT_EQ(readTestFile(get), "hello world");

  // The lock goes with the file to its new name; the old name is free for a new file.
  ASSERT_EQ(renameNoReplace(get.c_str(), final.c_str()), 1);
  EXPECT_EQ(openLockedStream(final.c_str(), 0, status), nullptr);
  EXPECT_EQ(status, STREAM_LOCK_TAKEN);
  FILE* fresh = openLockedStream(get.c_str(), 1, status);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(readTestFile(get), "");
  std::fclose(fresh);

  EXPECT_EQ(truncateStream(first), 1);
  EXPECT_EQ(std::fwrite("new", 1, 3, first), 3u);
  std::fclose(first);
  EXPECT_EQ(readTestFile(final), "new");
  FILE* again = openLockedStream(final.c_str(), 0, status);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(status, STREAM_LOCK_HELD);
  if (again) std::fclose(again);
}

TEST_F(PlatformFiles, FoldersExistsAndSize) {
  const std::string file = path("five"), sub = path("sub");
  writeTestFile(file, "12345");
  uint64_t size = 99;
  ASSERT_EQ(fileSize(file.c_str(), size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(fileSize(path("missing").c_str(), size), 0);
  EXPECT_NE(lastSystemError(), 0u);

  EXPECT_EQ(makeFolder(sub.c_str()), 1);
  EXPECT_EQ(makeFolder(sub.c_str()), 1);   // already there
  EXPECT_EQ(makeFolder(file.c_str()), 0);  // a file of that name
  EXPECT_EQ(makeFolder(path("no/such/parent").c_str()), 0);
  EXPECT_EQ(isFolder(sub.c_str()), 1);
  EXPECT_EQ(isFolder(file.c_str()), 0);
  EXPECT_EQ(fileExists(sub.c_str()), 1);
  EXPECT_EQ(fileExists(file.c_str()), 1);
  EXPECT_EQ(fileSize(sub.c_str(), size), 0);
  EXPECT_EQ(deleteFile(file.c_str()), 1);
  EXPECT_EQ(deleteFile(file.c_str()), 0);
}

TEST_F(PlatformFiles, FileTimeRoundTrip) {
  SystemTime when{2020, 5, 0, 6, 7, 8, 9, 0};
  FileTime t{};
  ASSERT_EQ(systemTimeToFileTime(when, t), 1);
  const std::string file = path("dated");
  writeTestFile(file, "x");
  ASSERT_EQ(setFileTime(file.c_str(), t), 1);
  FileTime back{};
  ASSERT_EQ(getFileTime(file.c_str(), back), 1);
  EXPECT_EQ(fileTimeValue(back), fileTimeValue(t));
  EXPECT_EQ(setFileTime(path("missing").c_str(), t), 0);
  EXPECT_EQ(getFileTime(path("missing").c_str(), back), 0);

  // On an open stream, with data still buffered: the time set is the time that stays.
  const std::string streamed = path("streamed");
  FILE* f = openFile(streamed.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("buffered", f);
  ASSERT_EQ(setStreamFileTime(f, t), 1);
  fclose(f);
  ASSERT_EQ(getFileTime(streamed.c_str(), back), 1);
  EXPECT_EQ(fileTimeValue(back), fileTimeValue(t));
}

TEST_F(PlatformFiles, FullPathAndCurrentFolder) {
  char current[1024];
  ASSERT_EQ(currentFolder(current, sizeof current), 1);
  const size_t n = strlen(current);
  ASSERT_GT(n, 0u);
  if (n > 3) {
    EXPECT_NE(current[n - 1], kPathSeparator);  // only a root keeps its separator
  }

  const std::string expected =
      std::string(current) + (current[n - 1] == kPathSeparator ? "" : kPathSeparatorText) + "f.txt";
  char out[1024];
  ASSERT_EQ(fullPath("f.txt", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), expected);
  const std::string dotted =
      std::string("sub") + kPathSeparatorText + ".." + kPathSeparatorText + "." + kPathSeparatorText + "f.txt";
  ASSERT_EQ(fullPath(dotted.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), expected);

  const std::string absolute = path("x");
  ASSERT_EQ(fullPath(absolute.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), absolute);
  // Exactly too small, then just big enough.
  EXPECT_EQ(fullPath(absolute.c_str(), out, absolute.size()), 0);
  EXPECT_EQ(fullPath(absolute.c_str(), out, absolute.size() + 1), 1);
  EXPECT_EQ(fullPath("", out, sizeof out), 0);
  EXPECT_EQ(currentFolder(out, 1), 0);
}

TEST(PlatformTest, ProgramAndSettingsFolders) {
  char program[1024], settings[1024];
  ASSERT_EQ(programFolder(program, sizeof program), 1);
  const size_t n = strlen(program);
  ASSERT_GT(n, 1u);
  EXPECT_EQ(program[n - 1], kPathSeparator);
  EXPECT_EQ(isFolder(program), 1);
  EXPECT_EQ(programFolder(program, n), 0);

  ASSERT_EQ(systemSettingsFolder(settings, sizeof settings), 1);
  const size_t m = strlen(settings);
  ASSERT_GT(m, 1u);
  EXPECT_NE(settings[m - 1], kPathSeparator);
  EXPECT_EQ(isFolder(settings), 1);
}

TEST(PlatformTest, MemoryBlockPins) {
  MemHandle block = memAlloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memPinCount(block), 0u);
  char* p = static_cast<char*>(memPin(block));
  ASSERT_NE(p, nullptr);
  memcpy(p, "0123456789abcde", 16);
  EXPECT_EQ(memPin(block), p);
  EXPECT_EQ(memPinCount(block), 2u);

  EXPECT_EQ(memResize(block, 1 << 20), nullptr);  // refused while pinned; block still valid
  EXPECT_EQ(memUnpin(block), 1);
  EXPECT_EQ(memResize(block, 1 << 20), nullptr);
  EXPECT_EQ(memUnpin(block), 0);
  EXPECT_EQ(memPinCount(block), 0u);
  EXPECT_EQ(memUnpin(block), 0);  // not pinned
  EXPECT_STREQ(static_cast<char*>(memPin(block)), "0123456789abcde");
  memUnpin(block);

  MemHandle bigger = memResize(block, 1 << 20);
  ASSERT_NE(bigger, nullptr);
  char* q = static_cast<char*>(memPin(bigger));
  EXPECT_STREQ(q, "0123456789abcde");
  q[(1 << 20) - 1] = 'x';
  memUnpin(bigger);
  EXPECT_EQ(memFree(bigger), 1);
}

TEST(PlatformTest, MemoryFailuresOnRequest) {
  memFailNext(1);
  EXPECT_EQ(memAlloc(8), nullptr);
  MemHandle block = memAlloc(8);
  ASSERT_NE(block, nullptr);
  memFailNext(2);
  EXPECT_EQ(memResize(block, 64), nullptr);
  EXPECT_EQ(memAlloc(8), nullptr);
  MemHandle resized = memResize(block, 64);
  ASSERT_NE(resized, nullptr);
  EXPECT_EQ(memFree(resized), 1);
}

TEST(PlatformTest, SystemTimeAndFileTime) {
  const struct {
    SystemTime time;
    uint64_t value;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2024, 2, 4, 29, 23, 59, 59, 999}, 133537247999990000ull},
  };
  for (const auto& c : cases) {
    FileTime t{};
    ASSERT_EQ(systemTimeToFileTime(c.time, t), 1) << c.time.year;
    EXPECT_EQ(fileTimeValue(t), c.value);
    SystemTime back{};
    ASSERT_EQ(fileTimeToSystemTime(t, back), 1);
    EXPECT_EQ(memcmp(&back, &c.time, sizeof back), 0) << c.time.year << " weekday " << back.dayOfWeek;
  }
  FileTime t{};
  const SystemTime invalid[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0},  {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0},  {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
      {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const SystemTime& s : invalid) EXPECT_EQ(systemTimeToFileTime(s, t), 0) << s.year << "-" << s.month;
  SystemTime s{};
  EXPECT_EQ(fileTimeToSystemTime(makeFileTime(0x8000000000000000ull), s), 0);
}

TEST(PlatformTest, LocalAndUtcRoundTrip) {
  // Noon in winter and in summer: never inside a daylight-saving change.
  const SystemTime moments[] = {{2021, 1, 0, 15, 12, 0, 0, 250}, {2021, 7, 0, 15, 12, 30, 15, 0}};
  for (const SystemTime& m : moments) {
    FileTime local{}, utc{}, back{};
    ASSERT_EQ(systemTimeToFileTime(m, local), 1);
    local = makeFileTime(fileTimeValue(local) + 1234);  // below a millisecond, kept too
    ASSERT_EQ(localFileTimeToUtc(local, utc), 1);
    ASSERT_EQ(utcFileTimeToLocal(utc, back), 1);
    EXPECT_EQ(fileTimeValue(back), fileTimeValue(local));
    const int64_t offsetMinutes = (int64_t(fileTimeValue(local)) - int64_t(fileTimeValue(utc))) / 600000000;
    EXPECT_LE(offsetMinutes < 0 ? -offsetMinutes : offsetMinutes, 15 * 60);
  }
}

// The clock tells the time the C library tells (UTC), its local time is the same moment in
// the zone, its milliseconds move, and the tick counts a sleep.
TEST(PlatformTest, ClockNow) {
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 as a FILETIME
  constexpr uint64_t kSecond = 10000000ull;
  const uint64_t libraryNow = kUnixEpoch + uint64_t(std::time(nullptr)) * kSecond;
  FileTime utc{}, local{}, localAsUtc{};
  ASSERT_EQ(systemTimeToFileTime(kSystemClock.utcNow(), utc), 1);
  ASSERT_EQ(systemTimeToFileTime(kSystemClock.localNow(), local), 1);
  ASSERT_EQ(localFileTimeToUtc(local, localAsUtc), 1);
  const auto apart = [](uint64_t a, uint64_t b) { return a > b ? a - b : b - a; };
  EXPECT_LT(apart(fileTimeValue(utc), libraryNow), 3 * kSecond);
  EXPECT_LT(apart(fileTimeValue(localAsUtc), fileTimeValue(utc)), 3 * kSecond);

  const uint64_t before = tickMs();
  sleepMs(60);
  const uint64_t slept = tickMs() - before;
  FileTime later{};
  ASSERT_EQ(systemTimeToFileTime(kSystemClock.utcNow(), later), 1);
  EXPECT_GE(slept, 45u) << "a tick of at most 15 ms granularity";
  EXPECT_LT(slept, 10000u);
  const uint64_t passed = fileTimeValue(later) - fileTimeValue(utc);
  EXPECT_GE(passed, 45 * kSecond / 1000) << "the milliseconds of utcNow move";
  EXPECT_LT(passed, 10 * kSecond);
}

TEST(PlatformTest, Libraries) {
  const bool onLinux = kPathSeparator == '/';
  LibHandle lib = loadLibrary(onLinux ? "libc.so.6" : "kernel32.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(findSymbol(lib, onLinux ? "strlen" : "GetTickCount64"), nullptr);
  EXPECT_EQ(findSymbol(lib, "korvane_no_such_symbol"), nullptr);
  freeLibrary(lib);
  EXPECT_EQ(loadLibrary("korvane-no-such-library.dll"), nullptr);
  EXPECT_EQ(findSymbol(nullptr, "x"), nullptr);
}

TEST(PlatformTest, SystemErrorText) {
  // 2 is "file not found" on both systems (ENOENT, ERROR_FILE_NOT_FOUND).
  char* text = systemErrorText(2);
  ASSERT_NE(text, nullptr);
  EXPECT_GT(strlen(text), 0u);
  EXPECT_EQ(strchr(text, '\n'), nullptr);
  freeSystemText(text);

  EXPECT_EQ(systemErrorText(0x0FFFFFF0), nullptr);

  char* copy = allocSystemText("copied");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "copied");
  freeSystemText(copy);
}

TEST(PlatformTest, ResolverErrorText) {
  if (kResolverErrorBase == 0xFFFFFFFF) GTEST_SKIP() << "resolver errors are system codes in this build";
  char* text = systemErrorText(kResolverErrorBase + 2);  // EAI_NONAME
  ASSERT_NE(text, nullptr);
  EXPECT_GT(strlen(text), 0u);
  freeSystemText(text);
  EXPECT_EQ(systemErrorText(kResolverErrorBase + 0x7FFF), nullptr);
}

#ifdef SIGPIPE
std::atomic<int> brokenPipes{0};
void countBrokenPipe(int) { ++brokenPipes; }

// A write to a socket whose peer has gone raises SIGPIPE on the writing thread (the TLS
// library writes with write(), without MSG_NOSIGNAL); on a thread that started the socket
// layer the signal never arrives, so it cannot end the process, not even at the stop.
TEST(PlatformTest, SocketThreadNeverGetsABrokenPipeSignal) {
  const auto previous = std::signal(SIGPIPE, countBrokenPipe);
  brokenPipes = 0;
  // A new thread inherits the signal mask of this one; one that blocks SIGPIPE already
  // leaves nothing to show.
  std::thread([] { std::raise(SIGPIPE); }).join();
  if (brokenPipes.load() == 0) {
    std::signal(SIGPIPE, previous);
    GTEST_SKIP() << "SIGPIPE is blocked here already";
  }
  std::thread([] {
    uint32_t error = 0;
    ASSERT_EQ(1, socketsStart(error));
    std::raise(SIGPIPE);
    socketsStop(error);   // and the pending signal is not delivered afterwards either
    std::raise(SIGPIPE);  // after the stop the thread is as before
  }).join();
  EXPECT_EQ(2, brokenPipes.load());
  std::signal(SIGPIPE, previous);
}
#endif

}  // namespace
