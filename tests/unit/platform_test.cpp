// Platform services as both builds see them: renames that never replace, file sizes and
// times, paths, the movable memory block, time conversions, libraries and error texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/memblock.h"
#include "platform/system_error.h"
#include "support/temp_folder.h"

namespace {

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

TEST_F(PlatformFiles, FoldersExistsAndSize) {
  const std::string file = path("five"), sub = path("sub");
  writeTestFile(file, "12345");
  uint64_t size = 99;
  ASSERT_EQ(fileSize(file.c_str(), size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(fileSize(path("missing").c_str(), size), 0);
  EXPECT_NE(lastSystemError(), 0u);

  EXPECT_EQ(makeFolder(sub.c_str()), 1);
  EXPECT_EQ(makeFolder(sub.c_str()), 1);  // already there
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

  const std::string expected = std::string(current) + (current[n - 1] == kPathSeparator ? "" : kPathSeparatorText) + "f.txt";
  char out[1024];
  ASSERT_EQ(fullPath("f.txt", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), expected);
  const std::string dotted = std::string("sub") + kPathSeparatorText + ".." + kPathSeparatorText + "." +
                             kPathSeparatorText + "f.txt";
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
      {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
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

TEST(PlatformTest, ClockNow) {
  const SystemTime utc = kSystemClock.utcNow();
  FileTime t{};
  EXPECT_EQ(systemTimeToFileTime(utc, t), 1);
  EXPECT_GE(utc.year, 2020);
  const SystemTime local = kSystemClock.localNow();
  EXPECT_EQ(systemTimeToFileTime(local, t), 1);
  const uint64_t before = tickMs();
  sleepMs(1);
  EXPECT_GE(tickMs(), before);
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

}  // namespace
