// Tests of config/: the command text's token scan, the /m: date syntax, the settings file
// (typed values, quoting, comments kept, file location) and the path helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"
#include "config/command_line.h"
#include "config/fetch_options.h"
#include "config/ini_file.h"
#include "config/own_files.h"
#include "config/paths.h"
#include "config/profile.h"
#include "platform/files.h"
#include "text/text.h"

namespace {

// ---- token scan -------------------------------------------------------------------------

SystemTime fixedLocalNow() { return SystemTime{2024, 2, 4, 29, 8, 9, 10, 123}; }
// Gives the same reading as the local clock, so no case depends on the time zone through the
// clock. The day is 29 February of a leap year, and the 123 milliseconds turn up again in the date
// cases.
SystemTime fixedUtcNow() { return SystemTime{2024, 2, 4, 29, 8, 9, 10, 123}; }
const Clock kFixedClock{fixedLocalNow, fixedUtcNow};

// A null value is left out while an empty one is written as "name=", so the table can tell an
// option that was not given from one given without a value: "/s: /g" reads "save= unattended".
void describeText(std::string& out, const char* name, const char* value) {
  if (!value) return;
  out += ' ';
  out += name;
  out += '=';
  out += value;
}

void describeFlag(std::string& out, const char* name, uint32_t value) {
  if (!value) return;
  out += ' ';
  out += name;
}

// Everything a scan produced, as one line: only what was set appears.
std::string scan(const char* commandText) {
  // The scan puts its texts into v but several switches straight into fetchOptions, so what an
  // earlier case set there would show up in this one.
  resetFetchOptions();
  // The scan writes into the text, and the pointers in v lead into it, so this copy has to last
  // until the description is complete.
  std::string buffer(commandText);
  CommandLineValues v;
  const int complete = scanCommandTokens(buffer.data(), v, kFixedClock);
  std::string out;
  // The order of the words is fixed by these lines and not by the command text: "/g/keep" gives
  // "keep unattended".
  describeText(out, "uri", v.uri);
  describeText(out, "referer", v.referer);
  describeText(out, "save", v.saveFolder);
  describeText(out, "list", v.listFile);
  describeText(out, "ini", v.settingsFile);
  describeText(out, v.logPathIsFile ? "logfile" : "logdir", v.logPath);
  describeFlag(out, "logall", v.logAllWanted);
  describeText(out, "body", v.bodyFile);
  describeText(out, "header", v.headerFile);
  describeText(out, "type", v.contentType);
  describeText(out, "accept", v.accept);
  describeText(out, "lang", v.acceptLanguage);
  describeText(out, "encode", v.acceptEncoding);
  describeText(out, "char", v.acceptCharset);
  describeText(out, "cookie", v.cookie);
  describeText(out, "proxy", v.proxy);
  describeText(out, "ua", v.userAgent);
  describeFlag(out, "since", v.modifiedSinceGiven);
  describeFlag(out, "help", v.helpWanted);
  describeFlag(out, "http10", fetchOptions.useHttp10);
  describeFlag(out, "absolute", fetchOptions.absoluteUri);
  describeFlag(out, "post", fetchOptions.usePost);
  describeFlag(out, "keep", fetchOptions.keepAlive);
  describeFlag(out, "mirror", fetchOptions.mirrorFolders);
  describeFlag(out, "unattended", fetchOptions.unattended);
  describeFlag(out, "nosync", fetchOptions.noSync);
  // 3, 1 and 0 are the values after a reset. An option given with just that value leaves no trace
  // in the line, so a case needs another number to prove anything.
  if (fetchOptions.retryCount != 3) out += " retry=" + std::to_string(fetchOptions.retryCount);
  if (fetchOptions.firstWait != 1) out += " wait=" + std::to_string(fetchOptions.firstWait);
  if (fetchOptions.connections != 0) out += " conn=" + std::to_string(fetchOptions.connections);
  // "stop" means that the scan gave up before the end of the text.
  if (!complete) out += " stop";
  // Each part brings a blank in front, so the first one is cut off. An empty text has to be left
  // alone, as substr(1) would throw on it.
  return out.empty() ? out : out.substr(1);
}

// commandText is what follows the program's name; expected is the line that scan makes of it.
struct ScanCase {
  const char* commandText;
  const char* expected;
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, FindsOptions) { EXPECT_EQ(scan(GetParam().commandText), GetParam().expected); }

// What was read before a refused option mostly stays: "/retry:5 /g" sets both, "/u:x/y junk /g"
// keeps the URI and never reaches /g. A refused /m: is different and also drops the URI and the
// list, though not the post switch of /p:. Some pairs look alike but differ: "/s" mirrors while
// "-s" stops the scan, and "/g/keep" sets both switches while "/g-keep" sets keep alone. Inside
// quotes, two quotes stand for one. A number that is too large for /retry: becomes 4294967295, but
// one outside 1 to 16 for /conn: asks for help.
const ScanCase kScanCases[] = {
    {"", ""},
    {"   ", ""},
    {"/U:x/y", "uri=x/y"},
    {"-u:x/y /R:ref /S:dir -f:l.lst", "uri=x/y referer=ref save=dir list=l.lst"},
    {"/u:a/b /u:c/d", "uri=c/d"},
    {"/p:a/b /u:c/d", "uri=c/d post"},
    {"/g/keep", "keep unattended"},
    {"/g-keep", "keep"},
    {"/keepalive", "stop"},
    {"/keep /G", "keep unattended"},
    {"/NoSync -g", "unattended nosync"},
    {"/nosyncx", "stop"},
    {"/1.0 -a", "http10 absolute"},
    {"/1.0x", "stop"},
    {"/abc", "stop"},
    {"/s", "mirror"},
    {"/s /g", "mirror unattended"},
    {"/s/g", "mirror unattended"},
    {"/sx", "stop"},
    {"-s", "stop"},
    {"/s:dir", "save=dir"},
    {"/s: /g", "save= unattended"},
    {"/u:x/y junk /g", "uri=x/y stop"},
    {"/u:\"a \"\"b\"\"\"/r:x", "uri=a \"b\" referer=x"},
    {"/u:\"h/a b\" /r:\"\"", "uri=h/a b referer="},
    {"/u:\"h/unclosed /g", "uri=h/unclosed /g"},
    {"/r: /u:x/y", "uri=x/y referer="},
    {"/u:a\"b/c", "uri=a\"b/c"},
    // An argument quoted as a whole, as Windows shells quote one with a blank.
    {"\"/u:http://h/a b.txt\"", "uri=http://h/a b.txt"},
    {"/g \"/u:http://h/a b.txt\" /r:x", "uri=http://h/a b.txt referer=x unattended"},
    {"\"-f:C:\\my lists\\a.lst\" \"/i:k.ini\"", "list=C:\\my lists\\a.lst ini=k.ini"},
    {"\"/s:x y\" \"/s\"", "save=x y mirror"},
    {"\"/u:h/a \"\"b\"\"\"", "uri=h/a \"b\""},
    {"\"/g\" \"/retry:5\" \"/keep\"", "keep unattended retry=5"},
    {"\"/u:h/unclosed /g", "uri=h/unclosed /g"},
    {"\"junk\" /g", "stop"},
    {"/retry:0", "retry=0"},
    {"/retry:x", "retry=0 stop"},
    {"/retry:5 /g", "unattended retry=5"},
    {"/retry:7/g", "unattended retry=7"},
    {"/retry:99999999999", "retry=4294967295"},
    {"/wait:0 /retry:5", "retry=5 wait=0"},
    {"/conn:4 /g", "unattended conn=4"},
    {"-conn:16/g", "unattended conn=16"},
    {"/conn:1", "conn=1"},
    {"/conn:0 /g", "help stop"},  // 1 to 16 only: the usage text says so
    {"/conn:17", "help stop"},
    {"/conn:0004", "help stop"},
    {"/conn:x", "help stop"},
    {"/conn:", "help stop"},
    {"-WAIT:10/g", "unattended wait=10"},
    {"/wait:x", "wait=0 stop"},
    {"/waits:1", "stop"},
    {"/i:k.ini /l:logs", "ini=k.ini logdir=logs"},
    {"/log:a.log", "logfile=a.log logall"},
    {"/log:a.log /l:b", "logdir=b logall"},
    {"/body:b /header:h /type:t /accept:a /lang:l /encode:e /char:c",
     "body=b header=h type=t accept=a lang=l encode=e char=c"},
    {"-cookie:k=v /x:http://p:8080/ -ua:agent", "cookie=k=v proxy=http://p:8080/ ua=agent"},
    {"/?", "help"},
    {"-?", "help"},
    {"/help", "help"},
    {"-help", "help"},
    {"?", "help"},
    {"/? /i:x", "ini=x help"},
    {"/HELP", "stop"},
    {"/Help", "stop"},
    {"/?x", "stop"},
    {"/helpme", "stop"},
    {"/m:,12:00:00 /u:a/b", "uri=a/b since"},
    {"/m:2024-1-1,0:0:0/u:a/b", "uri=a/b since"},
    {"/u:a/b /f:l /m:2023-2-29,0:0:0 /g", "stop"},
    {"/u:a/b /m:2024-1-1 /g", "stop"},
    {"/p:a/b /m:bad", "post stop"},
    {"/u:a/b /m:2024-1-1,0:0:0x", "uri=a/b since stop"},
};

// Makes one test of each row, so a failing row is reported by itself and the others still run.
INSTANTIATE_TEST_SUITE_P(Config, ScanTest, ::testing::ValuesIn(kScanCases));

TEST(ScanTokens, ValuesAreTerminatedInPlace) {
  char text[] = "/u:\"a\"\"b\"/r:c d";
  CommandLineValues v;
  scanCommandTokens(text, v, kFixedClock);
  ASSERT_NE(v.uri, nullptr);
  // The doubled quote becomes one, which makes the value shorter than its source, so it fits where
  // it stood.
  EXPECT_STREQ(v.uri, "a\"b");
  // The value is no copy: it is good only as long as the command text is, which is why callers
  // keep that text.
  EXPECT_TRUE(v.uri >= text && v.uri < text + sizeof text);
  // The blank ends the value, so the "d" after it does not belong to the referer.
  EXPECT_STREQ(v.referer, "c");
}

// ---- /m: date syntax --------------------------------------------------------------------

struct DateCase {
  // The rows give the weekday in local as 0, whatever the date: the conversion takes the date from
  // year, month and day.
  const char* text;
  int ok;
  SystemTime local;  // expected local time when ok
  size_t used;       // characters consumed when ok
};

// Converts with the same functions the system offers for its own zone, so the table can be written
// in local time and holds on a machine in any time zone.
FileTime utcOf(const SystemTime& local) {
  FileTime l{}, u{};
  EXPECT_TRUE(systemTimeToFileTime(local, l));
  EXPECT_TRUE(localFileTimeToUtc(l, u));
  return u;
}

class DateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTest, Parses) {
  const DateCase& c = GetParam();
  // parseModifiedSince moves pos past what it has read; the distance from the start of the text is
  // compared with used.
  const char* pos = c.text;
  FileTime out{};
  ASSERT_EQ(parseModifiedSince(out, pos, kFixedClock), c.ok) << c.text;
  // For a refused text neither the time nor the position is looked at, so the rows leave both
  // empty.
  if (!c.ok) return;
  EXPECT_EQ(fileTimeValue(out), fileTimeValue(utcOf(c.local))) << c.text;
  EXPECT_EQ(size_t(pos - c.text), c.used) << c.text;
}

// Years of one or two digits mean 1980 to 2079: 80 is 1980, 79 is 2079, 0 is 2000. Three digits
// are refused, as are 1600 and 65536, which would be 0 in 16 bits. Without a date the clock's day
// is used. Without a fraction the clock's 123 ms stay, while ".5" is 500 ms, ".05" is 50 and a
// bare dot is 0. Digits after the third are read but do not count: ",12:00:00.12345/g" uses 15
// characters and leaves "/g" to the scan.
const DateCase kDateCases[] = {
    {"2024-02-29,1:2:3", 1, {2024, 2, 0, 29, 1, 2, 3, 123}, 16},
    {"2024/2/28&23:59:59", 1, {2024, 2, 0, 28, 23, 59, 59, 123}, 18},
    {"2000-2-29,0:0:0", 1, {2000, 2, 0, 29, 0, 0, 0, 123}, 15},
    {"99/12/31&23:59:59", 1, {1999, 12, 0, 31, 23, 59, 59, 123}, 17},
    {"79-1-1,0:0:0", 1, {2079, 1, 0, 1, 0, 0, 0, 123}, 12},
    {"80-1-1,0:0:0", 1, {1980, 1, 0, 1, 0, 0, 0, 123}, 12},
    {"0-1-1,0:0:0", 1, {2000, 1, 0, 1, 0, 0, 0, 123}, 11},
    {"1700-6-1,12:0:0", 1, {1700, 6, 0, 1, 12, 0, 0, 123}, 15},
    {"2024-1-31-x,0:0:0", 0, {}, 0},
    {",12:00:00", 1, {2024, 2, 0, 29, 12, 0, 0, 123}, 9},
    {"&12:00:00.5", 1, {2024, 2, 0, 29, 12, 0, 0, 500}, 11},
    {",12:00:00.05", 1, {2024, 2, 0, 29, 12, 0, 0, 50}, 12},
    {",12:00:00.12345/g", 1, {2024, 2, 0, 29, 12, 0, 0, 123}, 15},
    {",12:00:00.", 1, {2024, 2, 0, 29, 12, 0, 0, 0}, 10},
    {",12:00:00.7x", 1, {2024, 2, 0, 29, 12, 0, 0, 700}, 11},
    {"2023-02-29,1:2:3", 0, {}, 0},
    {"2024-2-30,0:0:0", 0, {}, 0},
    {"1900-2-29,0:0:0", 0, {}, 0},
    {"2024-4-31,0:0:0", 0, {}, 0},
    {"100-1-1,0:0:0", 0, {}, 0},
    {"1600-1-1,0:0:0", 0, {}, 0},
    {"65536-1-1,0:0:0", 0, {}, 0},
    {"2024-1-1", 0, {}, 0},
    {"2024-1-1 0:0:0", 0, {}, 0},
    {"2024-13-1,0:0:0", 0, {}, 0},
    {"2024-0-1,0:0:0", 0, {}, 0},
    {"2024-1-0,0:0:0", 0, {}, 0},
    {"2024.1.1,0:0:0", 0, {}, 0},
    {",24:0:0", 0, {}, 0},
    {",0:60:0", 0, {}, 0},
    {",0:0:60", 0, {}, 0},
    {",0:0", 0, {}, 0},
    {",:0:0", 0, {}, 0},
    {"", 0, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Config, DateTest, ::testing::ValuesIn(kDateCases));

TEST(DaysInMonth, Table) {
  // 1900 and 2000 show the century rule: divisible by 100 is no leap year unless divisible by 400
  // too. Months 0 and 13 have 0 days, so no day can be valid in them.
  struct {
    unsigned year, month;
    int days;
  } cases[] = {{2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29},  {1900, 2, 28},  {2000, 2, 29}, {2023, 4, 30},
               {2023, 6, 30}, {2023, 9, 30}, {2023, 11, 30}, {2023, 12, 31}, {2023, 0, 0},  {2023, 13, 0}};
  for (const auto& c : cases) EXPECT_EQ(daysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(LengthChecks, Limits) {
  // The limits count characters without the end mark: 1023 characters and the mark fill 1024
  // bytes.
  EXPECT_TRUE(uriLengthOk(std::string(1023, 'a').c_str()));
  EXPECT_FALSE(uriLengthOk(std::string(1024, 'a').c_str()));
  EXPECT_TRUE(pathLengthOk(std::string(291, 'a').c_str()));
  EXPECT_FALSE(pathLengthOk(std::string(292, 'a').c_str()));
  EXPECT_TRUE(longTextLengthOk(std::string(4095, 'a').c_str()));
  EXPECT_FALSE(longTextLengthOk(std::string(4096, 'a').c_str()));
}

TEST(UsageText, OneTextWithoutTrailingBreak) {
  const std::string usage = kUsageText;
  // Searching backwards from position 0 can match at the start alone, so this asks whether the
  // text begins so.
  EXPECT_EQ(usage.rfind("使用法: Korvane [/g] [{/1.0|/a}] {/f:\"URI_list_file\"|", 0), 0u);
  EXPECT_NE(usage.find("\n             modefied_since=[yy]yy{-|/}mm{-|/}dd{,|&}hh:mm:ss\n"), std::string::npos);
  const std::string last = "\n     /i ---- 初期設定ファイルにIni_fileを指定";
  // Has to come before the subtraction below, which would wrap round for a shorter text.
  ASSERT_GE(usage.size(), last.size());
  EXPECT_EQ(usage.substr(usage.size() - last.size()), last);
}

// ---- settings file ----------------------------------------------------------------------

// A text with "\n" breaks as a new settings file holds it: with this system's line breaks.
std::string newFileText(const std::string& text) {
  // The separator tells which system this build is for: with '\\' each "\n" becomes "\r\n",
  // elsewhere the text stays as it is.
  if (kPathSeparator != '\\') return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each test gets a folder and the name of a settings file in it. The file itself is not made, so a
// test that writes nothing first starts from a missing file.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeTempFolder("config");
    ASSERT_FALSE(folder.empty());
    file = (folder / "test.ini").string();
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so cleaning up cannot
    // end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  void writeFile(const std::string& text) {
    // Binary mode keeps the C library on Windows from turning "\n" into "\r\n"; the tests compare
    // line breaks byte by byte.
    FILE* f = openFile(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string readFile() {
    std::string text;
    FILE* f = openFile(file.c_str(), "rb");
    if (!f) return "<missing>";
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    std::fclose(f);
    return text;
  }
  // The item points at the text inside file, so it is good only while the fixture lives and file
  // is not changed. The section is S; a test that needs another one changes the item.
  ProfileItem item(const char* key, uint32_t flags, void* storage, const void* defaultValue = nullptr) {
    return ProfileItem{"S", key, defaultValue, storage, file.c_str(), flags};
  }

  std::filesystem::path folder;
  std::string file;
};

struct NumberCase {
  uint32_t flags;
  uint32_t value;    // the bytes of the item's width, in the low bits
  const char* text;  // as written
};

TEST_F(SettingsTest, NumbersOfEveryTypeAndWidthRoundTrip) {
  // In hex the width sets the number of digits: two for a byte, four for a word, eight when no
  // width is named. With PROFILE_DWORD there is no padding, so 0xAB is written as "AB" there and
  // as "000000AB" without it.
  const NumberCase cases[] = {
      {PROFILE_BYTE, 255, "255"},
      {PROFILE_WORD, 65535, "65535"},
      {PROFILE_DWORD, 4000000000u, "4000000000"},
      {0, 7, "7"},
      {PROFILE_SIGNED | PROFILE_BYTE, 0xFF, "-1"},
      {PROFILE_SIGNED | PROFILE_WORD, 0xFFFE, "-2"},
      {PROFILE_SIGNED | PROFILE_DWORD, 0xFFFFFFFDu, "-3"},
      {PROFILE_SIGNED, 0x7FFFFFFF, "2147483647"},
      {PROFILE_HEX | PROFILE_DWORD, 0xAB, "AB"},
      {PROFILE_HEX | PROFILE_BYTE, 0x0A, "0A"},
      {PROFILE_HEX | PROFILE_WORD, 10, "000A"},
      {PROFILE_HEX, 0xAB, "000000AB"},
      {PROFILE_HEX | PROFILE_SIGNED | PROFILE_BYTE, 0xFF, "FF"},  // hex wins over signed
  };
  for (const NumberCase& c : cases) {
    // Starts each case from no file, so that the whole content can be compared with a single line.
    std::remove(file.c_str());
    // An item without a width flag is four bytes wide, like PROFILE_DWORD.
    const size_t width = (c.flags & PROFILE_DWORD)  ? 4
                         : (c.flags & PROFILE_BYTE) ? 1
                         : (c.flags & PROFILE_WORD) ? 2
                                                    : 4;
    // The bytes above the width are filled with something other than zero: a writer that took all
    // four for a byte of 255 would see 0xCCCCCCFF and write another number.
    unsigned char storage[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    // Copies the low bytes of the value, which come first on a little-endian machine.
    std::memcpy(storage, &c.value, width);
    ASSERT_EQ(writeProfileItem(item("k", c.flags, storage)), 1) << c.text;
    EXPECT_EQ(readFile(), newFileText(std::string("[S]\nk=") + c.text + "\n")) << c.text;
    // A different filler from the one above, checked after the read to show that the bytes beyond
    // the width are untouched.
    unsigned char back[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    readProfileItem(item("k", c.flags, back));
    EXPECT_EQ(std::memcmp(back, &c.value, width), 0) << c.text;
    for (size_t i = width; i < 4; ++i) EXPECT_EQ(back[i], 0xEE) << c.text << ": wrote past its width";
  }
}

TEST_F(SettingsTest, NumberReads) {
  // The last key has a name but no value; reads treat it like a missing key.
  writeFile("[S]\nbig=300\nhex=1f\nhex0x=0x1F\nword=abc\nneg=-5\nblank=\n");
  uint8_t byte = 0;
  EXPECT_EQ(readProfileItem(item("big", PROFILE_BYTE, &byte)), 300);  // the parsed value; stored cut to 8 bits
  // 300 is 256 + 44, and the byte keeps the 44.
  EXPECT_EQ(byte, 44);
  uint32_t value = 0;
  // The digits are read as hex with or without 0x in front: 1f and 0x1F are both 31.
  EXPECT_EQ(readProfileItem(item("hex", PROFILE_HEX, &value)), 31);
  EXPECT_EQ(readProfileItem(item("hex0x", PROFILE_HEX | PROFILE_DWORD, &value)), 31);
  EXPECT_EQ(readProfileItem(item("neg", PROFILE_SIGNED, &value)), -5);
  const uint8_t default200 = 200;
  EXPECT_EQ(readProfileItem(item("missing", PROFILE_BYTE, &byte, &default200)), 200);
  EXPECT_EQ(byte, 200);
  EXPECT_EQ(readProfileItem(item("blank", PROFILE_BYTE, &byte, &default200)), 200);
  // Text that does not begin with a number reads as the default.
  const uint16_t default7 = 7;
  uint16_t word = 0;
  EXPECT_EQ(readProfileItem(item("word", PROFILE_WORD, &word, &default7)), 7);
  EXPECT_EQ(word, 7);
  // With no default given either, the value is 0.
  EXPECT_EQ(readProfileItem(item("word", PROFILE_WORD, &word)), 0);
  // Without storage the value is only returned.
  EXPECT_EQ(readProfileItem(item("neg", PROFILE_SIGNED, nullptr)), -5);
}

TEST_F(SettingsTest, Doubles) {
  double value = 1.5;
  ASSERT_EQ(writeProfileItem(item("d", PROFILE_DOUBLE, &value)), 1);
  // Six digits follow the point, as printf's %f writes them.
  EXPECT_EQ(readFile(), newFileText("[S]\nd=1.500000\n"));
  double back = 0;
  // For a double the result is the length of the text, 8 for "1.500000", since the value itself
  // does not fit an integer. It is 0 when the key is missing, even though the default is stored.
  EXPECT_EQ(readProfileItem(item("d", PROFILE_DOUBLE, &back)), 8);  // characters read
  EXPECT_EQ(back, 1.5);
  const double fallback = 2.25;
  EXPECT_EQ(readProfileItem(item("missing", PROFILE_DOUBLE, &back, &fallback)), 0);
  EXPECT_EQ(back, 2.25);
  EXPECT_EQ(readProfileItem(item("missing", PROFILE_DOUBLE, &back)), 0);
  EXPECT_EQ(back, 0.0);
}

struct YesNoCase {
  const char* line;  // null: key missing
  uint32_t defaultValue;
  int32_t expected;
};

TEST_F(SettingsTest, YesNoWithBothDefaults) {
  // One word alone turns a default round: with 0 it is Yes, with 1 it is No, in any mix of
  // capitals and with blanks around it. Anything else leaves the default, so "1" does not switch
  // on, "0" does not switch off, and "Nope" is not No.
  const YesNoCase cases[] = {
      {"Yes", 0, 1},   {"yes", 0, 1}, {"YES", 0, 1},  {"1", 0, 0},    {"No", 0, 0}, {"", 0, 0},
      {nullptr, 0, 0}, {"No", 1, 0},  {"no", 1, 0},   {"nO", 1, 0},   {"0", 1, 1},  {"", 1, 1},
      {nullptr, 1, 1}, {"Yes", 1, 1}, {" No ", 1, 0}, {"Nope", 1, 1},
  };
  for (const YesNoCase& c : cases) {
    writeFile(c.line ? std::string("[S]\nb=") + c.line + "\n" : std::string("[S]\n"));
    // 99 is neither answer, so the check further down proves that the storage was written, also
    // when the key is missing.
    uint32_t value = 99;
    EXPECT_EQ(readProfileItem(item("b", PROFILE_YESNO, &value, &c.defaultValue)), c.expected)
        << (c.line ? c.line : "(missing)") << " default " << c.defaultValue;
    EXPECT_EQ(value, uint32_t(c.expected));
  }
  uint32_t on = 1, off = 0;
  // Empties the file, as the last case's line would otherwise still be in it.
  writeFile("");
  ASSERT_EQ(writeProfileItem(item("on", PROFILE_YESNO, &on)), 1);
  ASSERT_EQ(writeProfileItem(item("off", PROFILE_YESNO, &off)), 1);
  EXPECT_EQ(readFile(), newFileText("[S]\non=Yes\noff=No\n"));
}

TEST_F(SettingsTest, TextsReadBackAsWritten) {
  // A read drops one pair of like quotes around a value and the blanks at its ends. So a write
  // adds a pair where the text would lose something: "abc" with its own quotes gets a second pair,
  // and " lead" gets one to keep its blank. A single quote mark, or two different ones as in 'x",
  // form no pair and are written as they are.
  struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"plain", "plain"},
      {"\"abc\"", "\"\"abc\"\""},
      {"'abc'", "''abc''"},
      {"\"\"", "\"\"\"\""},
      {"\"", "\""},
      {"'x\"", "'x\""},
      {"\"a\" b \"c\"", "\"\"a\" b \"c\"\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"", ""},
      {"a=b;c", "a=b;c"},
  };
  for (const auto& c : cases) {
    writeFile("");
    char text[64];
    copyText(text, c.text);
    // The low bits of the flags hold the size of the text buffer, here 64.
    ASSERT_EQ(writeProfileItem(item("t", PROFILE_STRING | sizeof text, text)), 1) << c.text;
    EXPECT_EQ(readFile(), newFileText(std::string("[S]\nt=") + c.written + "\n")) << c.text;
    // Not empty beforehand, so the case of the empty text shows that the end mark is stored.
    char back[64] = "junk";
    EXPECT_EQ(readProfileItem(item("t", PROFILE_STRING | sizeof back, back)), int32_t(std::strlen(c.text)));
    EXPECT_STREQ(back, c.text);
  }
}

TEST_F(SettingsTest, TextReads) {
  writeFile("[s]\r\n  KEY  =  'x y'  \r\n;t=comment\r\nlong=abcdef\r\nnoequals\r\n[Other]\r\nt=other\r\n");
  char text[8];
  // The file has the section as [s] and the key as KEY with blanks around it: capitals and those
  // blanks do not count.
  ProfileItem i = item("key", PROFILE_STRING | sizeof text, text);
  EXPECT_EQ(readProfileItem(i), 3);
  EXPECT_STREQ(text, "x y");
  i.key = "t";
  i.defaultValue = "def";
  EXPECT_EQ(readProfileItem(i), 3);  // the commented line is not the key; [Other] is another section
  EXPECT_STREQ(text, "def");
  i.key = "long";
  // A buffer of 4 takes three characters and the end mark. The result is then the length stored,
  // 3, not the 6 of the full value.
  i.flags = PROFILE_STRING | 4;
  EXPECT_EQ(readProfileItem(i), 3);
  EXPECT_STREQ(text, "abc");
  i.key = "noequals";
  i.defaultValue = nullptr;
  i.flags = PROFILE_STRING | sizeof text;
  // A line without an equals sign is no key, so neither a value nor a default is found.
  EXPECT_EQ(readProfileItem(i), 0);
  EXPECT_STREQ(text, "");
  i.key = "long";
  i.storage = nullptr;
  // With no storage there is nothing to cut the value to, and the full length comes back.
  EXPECT_EQ(readProfileItem(i), 6);
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndWriteCreatesIt) {
  char text[16] = "x";
  ProfileItem i = item("k", PROFILE_STRING | sizeof text, text, "dflt");
  EXPECT_EQ(readProfileItem(i), 4);
  EXPECT_STREQ(text, "dflt");
  // Reading a default does not make the file; the write below does. It writes what the read has
  // stored in text.
  EXPECT_EQ(readFile(), "<missing>");
  ASSERT_EQ(writeProfileItem(i), 1);
  EXPECT_EQ(readFile(), newFileText("[S]\nk=dflt\n"));
}

TEST_F(SettingsTest, WriteKeepsCommentsAndOtherLines) {
  writeFile("; settings\r\n[A]\r\nK = 1 ; note\r\n\r\n[b]\r\nfree text\r\nx=2\r\n");
  uint32_t five = 5, six = 6, seven = 7;
  // K is found as k, and its spelling is kept. The write replaces everything after the equals
  // sign: "K = 1 ; note" becomes "K =5", so the note on that line goes, while comment lines of
  // their own stay.
  ProfileItem i = item("k", 0, &five);
  i.section = "a";
  ASSERT_EQ(writeProfileItem(i), 1);
  i.key = "new";
  i.storage = &six;
  ASSERT_EQ(writeProfileItem(i), 1);
  i.section = "C";
  i.key = "z";
  i.storage = &seven;
  ASSERT_EQ(writeProfileItem(i), 1);
  i.section = "B";
  ASSERT_EQ(writeProfileItem(i), 1);
  // new goes after the section's last line that is not blank, so the blank line still parts it
  // from [b]. A new section is put at the end with a blank line before it. The file's own \r\n is
  // used on any system.
  EXPECT_EQ(readFile(),
            "; settings\r\n[A]\r\nK =5\r\nnew=6\r\n\r\n[b]\r\nfree text\r\nx=2\r\nz=7\r\n\r\n[C]\r\nz=7\r\n");
  EXPECT_FALSE(fileExists((file + ".tmp").c_str()));
}

TEST_F(SettingsTest, FileWithoutFinalLineBreak) {
  writeFile("[S]\nk=1");
  uint32_t two = 2;
  ASSERT_EQ(writeProfileItem(item("j", 0, &two)), 1);
  // The old last line gets its line break first, or the new key would run on from k=1. The breaks
  // are "\n" on Windows too, as the file already uses them.
  EXPECT_EQ(readFile(), "[S]\nk=1\nj=2\n");
}

TEST_F(SettingsTest, RefusesWhatWouldNotReadBack) {
  // Each of these would read back as something else: a line break would start a new line, "="
  // would end the key too soon, "]" the section's name, and a blank in front would be trimmed
  // away.
  EXPECT_EQ(iniWriteString(file.c_str(), "S", "k", "two\nlines"), 0);
  EXPECT_EQ(iniWriteString(file.c_str(), "S", "a=b", "v"), 0);
  EXPECT_EQ(iniWriteString(file.c_str(), "S]", "k", "v"), 0);
  EXPECT_EQ(iniWriteString(file.c_str(), "S", " k", "v"), 0);
  EXPECT_EQ(iniWriteString(file.c_str(), "S", "", "v"), 0);
  // The refusal comes before the file is touched, so none has been made.
  EXPECT_EQ(readFile(), "<missing>");
  // A folder in place of the file.
  EXPECT_EQ(iniWriteString(folder.string().c_str(), "S", "k", "v"), 0);
  EXPECT_EQ(iniWriteString((folder.string() + kPathSeparatorText).c_str(), "S", "k", "v"), 0);
}

TEST(SettingsLocation, Rules) {
  char out[1024];
  ASSERT_NE(moduleFolder()[0], '\0');
  // A null name means the program's own file in the program's folder, and a name with a folder is
  // kept. A bare name goes to the system's settings folder, as the Windows profile functions have
  // it, and not to the current folder.
  ASSERT_EQ(resolveProfileFile(nullptr, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(moduleFolder()) + "Korvane.ini");
  const std::string withFolder = std::string("some") + kPathSeparatorText + "x.ini";
  ASSERT_EQ(resolveProfileFile(withFolder.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), withFolder);
  char system[300];
  ASSERT_EQ(systemSettingsFolder(system, sizeof system), 1);
  ASSERT_EQ(resolveProfileFile("bare.ini", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(system) + kPathSeparatorText + "bare.ini");
  // An empty name names the folder itself: reads give the default, writes fail.
  ASSERT_EQ(resolveProfileFile("", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(system) + kPathSeparatorText);
  uint32_t value = 0;
  const uint32_t fallback = 9;
  // The empty file name leads to a folder, which cannot be opened as a settings file.
  ProfileItem i{"S", "k", &fallback, &value, "", 0};
  EXPECT_EQ(readProfileItem(i), 9);
  EXPECT_EQ(writeProfileItem(i), 0);
  // Too small a buffer fails instead of cutting the name.
  EXPECT_EQ(resolveProfileFile(withFolder.c_str(), out, 4), 0);
}

// Relative locations named by the settings are beside the settings file, whatever the
// current folder; absolute ones stand as they are.
TEST(SettingsLocation, ValuesBesideTheSettingsFile) {
  const bool windows = kPathSeparator == '\\';
  const std::string settings = windows ? "C:\\k\\Korvane.ini" : "/k/Korvane.ini";
  // The Windows and Linux answers differ for drive letters and backslashes: these make a location
  // absolute on Windows but are ordinary characters of a relative name on Linux. "d:x.pem" stands
  // as it is on Windows although it has no folder.
  const struct {
    const char* value;
    const char* windows;
    const char* linux;
  } cases[] = {
      {"ca.pem", "C:\\k\\ca.pem", "/k/ca.pem"},
      {"certs/ca.pem", "C:\\k\\certs/ca.pem", "/k/certs/ca.pem"},
      {"..\\ca.pem", "C:\\k\\..\\ca.pem", "/k/..\\ca.pem"},
      {"D:\\x.pem", "D:\\x.pem", "/k/D:\\x.pem"},
      {"d:x.pem", "d:x.pem", "/k/d:x.pem"},
      {"\\\\host\\share\\x.pem", "\\\\host\\share\\x.pem", "/k/\\\\host\\share\\x.pem"},
      {"\\x.pem", "\\x.pem", "/k/\\x.pem"},
      {"/etc/ca.pem", "/etc/ca.pem", "/etc/ca.pem"},
  };
  for (const auto& c : cases) {
    char out[1024];
    ASSERT_EQ(resolveBesideSettings(settings.c_str(), c.value, out, sizeof out), 1) << c.value;
    EXPECT_STREQ(out, windows ? c.windows : c.linux) << c.value;
  }
  // Without /i: the settings file is the program folder's.
  char out[1024];
  ASSERT_EQ(resolveBesideSettings(nullptr, "ca.pem", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(moduleFolder()) + "ca.pem");
  // The 8 bytes would hold ca.pem alone but not with its folder in front, and a name cut short
  // would be another file.
  EXPECT_EQ(resolveBesideSettings(settings.c_str(), "ca.pem", out, 8), 0);
}

// ---- own files --------------------------------------------------------------------------

class OwnFilesTest : public ::testing::Test {
 protected:
  // The list of own files belongs to the whole process, so it is emptied both before and after a
  // test; names left over would make files of another test count as own.
  void SetUp() override {
    folder = makeTempFolder("own");
    ASSERT_FALSE(folder.empty());
    resetOwnFiles();
  }
  void TearDown() override {
    resetOwnFiles();
    removeTempFolder(folder);
  }
  std::string in(const char* leaf) const { return pathIn(folder, leaf); }
  std::string folder;
};

TEST_F(OwnFilesTest, SameNameInTheSameFolder) {
  const bool windows = kPathSeparator == '\\';
  // The file does not exist yet. A name can be added before the file is made and is then compared
  // by path.
  ASSERT_EQ(addOwnFile(in("Korvane.ini").c_str()), 1);
  ASSERT_EQ(addOwnFile(in("list.lst").c_str()), 1);
  ASSERT_EQ(makeFolder(in("sub").c_str()), 1);
  const struct {
    std::string path;
    int own;
  } cases[] = {
      {in("Korvane.ini"), 1},
      {in("KORVANE.INI"), windows ? 1 : 0},  // one file to Windows
      {in("sub") + kPathSeparatorText + ".." + kPathSeparatorText + "Korvane.ini", 1},
      {in("sub") + kPathSeparatorText + "Korvane.ini", 0},
      {in("Korvane.ini.Get"), 0},
      {in("list.lst"), 1},
      {in("list.did"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(isOwnFile(c.path.c_str()), c.own) << c.path;
  // Looks at the leaf name alone, without a folder, so it answers for a file whose folder is not
  // known.
  EXPECT_EQ(isOwnFileName("Korvane.ini"), 1);
  EXPECT_EQ(isOwnFileName("korvane.ini"), windows ? 1 : 0);
  EXPECT_EQ(isOwnFileName("other.ini"), 0);
  resetOwnFiles();
  EXPECT_EQ(isOwnFile(in("Korvane.ini").c_str()), 0);
}

// An existing own file is found under another name of it too (a hard link on Linux).
TEST_F(OwnFilesTest, ExistingFileByIdentity) {
  // The file has to exist here: the link has another name, so the two can be matched only as one
  // file on the disk.
  writeTestFile(in("Korvane.ini"), "[Log]\r\n");
  ASSERT_EQ(addOwnFile(in("Korvane.ini").c_str()), 1);
  std::error_code error;
  std::filesystem::create_hard_link(in("Korvane.ini"), in("alias.ini"), error);
  // Not every file system has hard links, and without one there is nothing to test.
  if (error) GTEST_SKIP() << "no hard links here";
  EXPECT_EQ(isOwnFile(in("alias.ini").c_str()), 1);
}

TEST_F(OwnFilesTest, DailyLogsAndTrustedFolders) {
  ASSERT_EQ(makeFolder(in("logs").c_str()), 1);
  ASSERT_EQ(makeFolder(in("cas").c_str()), 1);
  // The two kinds differ in what they cover: OWN_DAILY_LOGS takes names of eight digits and .log
  // in that folder, OWN_FOLDER_FILES takes any name in it. The folder may be given with or without
  // a separator at its end.
  ASSERT_EQ(addOwnFile(in("logs").c_str(), OWN_DAILY_LOGS), 1);
  ASSERT_EQ(addOwnFile((in("cas") + kPathSeparatorText).c_str(), OWN_FOLDER_FILES), 1);
  const std::string logs = in("logs") + kPathSeparatorText;
  const std::string cas = in("cas") + kPathSeparatorText;
  EXPECT_EQ(isOwnFile((logs + "20261226.log").c_str()), 1);
  // One digit short of eight, so it is not the name of a daily log.
  EXPECT_EQ(isOwnFile((logs + "2026122.log").c_str()), 0);
  EXPECT_EQ(isOwnFile((logs + "notes.log").c_str()), 0);
  EXPECT_EQ(isOwnFile(in("20261226.log").c_str()), 0);
  EXPECT_EQ(isOwnFile((cas + "e38bc5a4.0").c_str()), 1);
  EXPECT_EQ(isOwnFile((cas + "anything.txt").c_str()), 1);
  EXPECT_EQ(isOwnFile(in("e38bc5a4.0").c_str()), 0);
  EXPECT_EQ(isOwnFileName("20261226.log"), 1);
  // By name alone a daily log can be told by its pattern, but a file of the trusted folder cannot,
  // as there any name would do.
  EXPECT_EQ(isOwnFileName("anything.txt"), 0);
}

// ---- path helpers -----------------------------------------------------------------------

// '|' stands for the separator of this build.
std::string withSeparator(const char* text) {
  std::string s(text);
  for (char& c : s)
    if (c == '|') c = kPathSeparator;
  return s;
}

TEST(PathHelpers, FileNameAndExtension) {
  struct {
    const char* path;
    const char* fileName;
    const char* extension;
  } cases[] = {
      {"a|b|c.txt", "c.txt", "txt"},
      {"a|b|", "", ""},
      {"|x.tar.gz", "x.tar.gz", "gz"},
      {"a.b|c", "c", ""},
      {"x.", "x.", ""},
      {".profile", ".profile", "profile"},
      {"plain", "plain", ""},
      {"C:b.txt", "b.txt", "txt"},
      {"c:b", "b", ""},
      {"1:b", "1:b", ""},
      {"ab:c.d", "ab:c.d", "d"},
      {"C:b:c", "b:c", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string path = withSeparator(c.path);
    EXPECT_STREQ(pathFileName(path.c_str()), c.fileName) << c.path;
    EXPECT_STREQ(pathExtension(path.c_str()), c.extension) << c.path;
    // The mutable form points into the same text.
    char* name = pathFileName(path.data());
    EXPECT_TRUE(name >= path.data() && name <= path.data() + path.size());
    // Both forms must agree on the place: the offset found through the constant form, added to the
    // mutable start, is compared as a pointer.
    EXPECT_EQ(pathExtension(path.data()), path.data() + (pathExtension(path.c_str()) - path.c_str()));
  }
  // "\\?\C:" prefix, where the separator is not '\\' (on Windows its last '\\' decides first).
  EXPECT_STREQ(pathFileName("\\\\?\\C:name.x"), kPathSeparator != '\\' ? "name.x" : "C:name.x");
  // A digit is no drive letter after the prefix either, so without '\\' as separator the whole
  // text is the name.
  EXPECT_STREQ(pathFileName("\\\\?\\1:name"), kPathSeparator != '\\' ? "\\\\?\\1:name" : "1:name");
}

TEST(PathHelpers, TrailByteIsNoSeparator) {
  // The two bytes make one character in code page 932 only; elsewhere the second is a plain
  // backslash.
  if (kProgramCodePage != CODEPAGE_SJIS) GTEST_SKIP() << "a code page 932 matter";
  // 0x95 0x5C is one character whose second byte is the value of '\\'.
  EXPECT_STREQ(pathFileName("dir\\\x95\x5C.txt"), "\x95\x5C.txt");
  // Starts with the two-byte character, so a search that took single bytes would return ".txt" and
  // lose it.
  EXPECT_STREQ(pathFileName("\x95\x5C.txt"), "\x95\x5C.txt");
  EXPECT_STREQ(pathExtension("\x95\x5C.txt"), "txt");
}

TEST(PathHelpers, ModuleFolderEndsInSeparator) {
  // Drops the stored folder, so the next call has to find it again.
  resetModuleFolder();
  const std::string folder = moduleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), kPathSeparator);
  // Compares pointers, not texts: the second call gives back the same buffer.
  EXPECT_EQ(moduleFolder(), moduleFolder());  // kept
}

// A last line that ends in a CR alone is ended with an LF before anything goes after it, so
// that the new line stands on its own and the old one reads as before.
TEST_F(SettingsTest, LastLineEndingInCarriageReturnAlone) {
  struct Case {
    const char *before, *section;
    std::string after;
  };
  // The line break is completed to "\r\n", and the file then counts as one that uses it. "[S]\r"
  // has no such line before it to go by, so the new line after j=2 ends as the system has it. For
  // section T the blank line and the header follow the completed line.
  const Case cases[] = {
      {"[S]\r\nk=1\r", "S", "[S]\r\nk=1\r\nj=2\r\n"},
      {"[S]\r\nk=1\r", "T", "[S]\r\nk=1\r\n\r\n[T]\r\nj=2\r\n"},
      {"[S]\r", "S", "[S]\r\nj=2" + newFileText("\n")},  // no line break yet: the system's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    writeFile(c.before);
    ASSERT_EQ(iniWriteString(file.c_str(), c.section, "j", "2"), 1);
    EXPECT_EQ(readFile(), c.after);
    char out[16];
    // Reading back shows that j stands on a line of its own; had it been joined to the old line,
    // it would not be found as a key.
    EXPECT_EQ(iniReadString(file.c_str(), c.section, "j", "", out, sizeof out), 1u);
    EXPECT_STREQ(out, "2");
    // The third file has no key k, so there is no old value to check.
    if (std::strchr(c.before, 'k')) {
      EXPECT_EQ(iniReadString(file.c_str(), "S", "k", "", out, sizeof out), 1u);
      EXPECT_STREQ(out, "1");
    }
  }
}

}  // namespace
