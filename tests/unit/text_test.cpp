// Text helpers in both code pages: character lengths, searches that must not stop inside a
// multibyte character, case-insensitive comparison, bounded copies and JIS conversion.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr CodePage SJIS = CODEPAGE_SJIS;
constexpr CodePage UTF8 = CODEPAGE_UTF8;

// "表" is 0x95 0x5C in Shift_JIS: its second byte is '\\'. "ア" is 0x83 0x41: its second byte is 'A'.
#define HYO_SJIS "\x95\x5C"
#define A_KATA_SJIS "\x83\x41"
#define HYO_UTF8 "\xE8\xA1\xA8"

struct LengthCase {
  CodePage cp;
  const char* text;
  size_t length;
};

// Only the end of the text has length 0. A byte that starts no valid character counts as 1, so a
// scan still advances, and a lead byte right before the terminator counts as 1 so that the scan
// cannot jump over the end. In UTF-8 that covers overlong forms (C0 80, E0 80 80), surrogates (ED
// A0 80) and values above U+10FFFF (F4 90 80 80), while F4 8F BF BF is the last valid character
// and has length 4.
TEST(TextTest, CharLength) {
  const LengthCase cases[] = {
      {SJIS, "", 0},           {SJIS, "a", 1},          {SJIS, HYO_SJIS, 2},        {SJIS, "\x95", 1},
      {SJIS, "\xA0", 1},       {SJIS, "\xB1", 1},       {SJIS, "\xE0\x40", 2},      {SJIS, "\xFC\x40", 2},
      {SJIS, "\xFD\x40", 1},   {SJIS, "\x80\x40", 1},   {UTF8, "", 0},              {UTF8, "a", 1},
      {UTF8, "\xC3\xA9", 2},   {UTF8, HYO_UTF8, 3},     {UTF8, "\xF0\x9F\x98\x80", 4}, {UTF8, "\xE8\xA1", 1},
      {UTF8, "\xC3" "a", 1},   {UTF8, "\x80", 1},       {UTF8, "\xFF", 1},          {UTF8, "\xC0\x80", 1},
      {UTF8, "\xF5\x80\x80\x80", 1}, {UTF8, "\xE0\x80\x80", 1}, {UTF8, "\xED\xA0\x80", 1},
      {UTF8, "\xF4\x90\x80\x80", 1}, {UTF8, "\xF4\x8F\xBF\xBF", 4},
  };
  for (const LengthCase& c : cases) EXPECT_EQ(charLength(c.text, c.cp), c.length) << c.cp << " " << c.text;
}

// Lead bytes form two ranges, 0x81 to 0x9F and 0xE0 to 0xFC; each edge is checked from both sides.
TEST(TextTest, SjisLeadBytes) {
  EXPECT_FALSE(isSjisLeadByte(0x80));
  EXPECT_TRUE(isSjisLeadByte(0x81));
  EXPECT_TRUE(isSjisLeadByte(0x9F));
  EXPECT_FALSE(isSjisLeadByte(0xA0));
  EXPECT_FALSE(isSjisLeadByte(0xDF));
  EXPECT_TRUE(isSjisLeadByte(0xE0));
  EXPECT_TRUE(isSjisLeadByte(0xFC));
  EXPECT_FALSE(isSjisLeadByte(0xFD));
}

struct FindCase {
  CodePage cp;
  const char* text;
  char c;
  int first;  // offsets, -1 for none
  int last;
};

// In the first case the bytes are C : 95 5C 5C x, so offset 3 is a trail byte and both searches
// must give 4. In the second, a plain backward byte scan would stop at the trail byte at offset 3
// instead of the real backslash at 1.
TEST(TextTest, FindCharSkipsTrailBytes) {
  const FindCase cases[] = {
      {SJIS, "C:" HYO_SJIS "\\x", '\\', 4, 4},
      {SJIS, "a\\" HYO_SJIS, '\\', 1, 1},
      {SJIS, HYO_SJIS, '\\', -1, -1},
      {SJIS, A_KATA_SJIS, 'A', -1, -1},
      {SJIS, "\x95", 'x', -1, -1},
      {SJIS, "a/b/c", '/', 1, 3},
      {UTF8, "a/b" HYO_UTF8 "/c", '/', 1, 6},
      {UTF8, "\xE8\xA1", '/', -1, -1},
      {UTF8, "", '/', -1, -1},
  };
  for (const FindCase& c : cases) {
    const char* first = findChar(c.text, c.c, c.cp);
    const char* last = findLastChar(c.text, c.c, c.cp);
    EXPECT_EQ(first ? int(first - c.text) : -1, c.first) << c.text;
    EXPECT_EQ(last ? int(last - c.text) : -1, c.last) << c.text;
  }
}

TEST(TextTest, FindCharOnWritableText) {
  char text[] = "dir" HYO_SJIS "\\name";
  char* p = findLastChar(text, '\\', SJIS);
  // "dir" takes offsets 0 to 2 and the two-byte character 3 and 4, so the separator is at 5. Once
  // it is cut off, the 0x5C left at the end must not be found.
  ASSERT_EQ(p, text + 5);
  *p = '\0';
  EXPECT_STREQ(text, "dir" HYO_SJIS);
  EXPECT_EQ(findChar(text, '\\', SJIS), nullptr);
}

TEST(TextTest, ProgramCodePageLiterals) {
  // The literal is compiled into the program's code page in each build.
  const char* path = "C:\\表";
  EXPECT_EQ(charLength("表"), kProgramCodePage == CODEPAGE_SJIS ? 2u : 3u);
  // In Shift_JIS the path also ends in a 0x5C byte, at offset 4; the separator at offset 2 is the
  // answer in both code pages.
  EXPECT_EQ(findLastChar(path, '\\'), path + 2);
}

TEST(TextTest, FindTextOnlyAtBoundaries) {
  // The bytes are 83 41 42 43, so "ABC" does occur at offset 1, but in the middle of a character.
  // "BC" at offset 2 starts on a boundary and is found.
  const char* s = A_KATA_SJIS "BC";
  EXPECT_EQ(findText(s, "ABC", SJIS), nullptr);
  EXPECT_EQ(findTextNoCase(s, "abc", SJIS), nullptr);
  EXPECT_EQ(findText(s, "BC", SJIS), s + 2);
  EXPECT_EQ(findText(s, "", SJIS), s);

  const char* t = "xx" HYO_SJIS "Http";
  EXPECT_EQ(findTextNoCase(t, "hTTP", SJIS), t + 4);
  EXPECT_EQ(findTextNoCase(t, "hTTPs", SJIS), nullptr);
  const char* u = HYO_UTF8 "<TITLE>";
  EXPECT_EQ(findTextNoCase(u, "<title>", UTF8), u + 3);
}

struct CompareCase {
  CodePage cp;
  const char* a;
  const char* b;
  int sign;
};

// Only the sign of a comparison is checked, not its size.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(TextTest, CompareNoCase) {
  const CompareCase cases[] = {
      {SJIS, "abc", "ABC", 0},
      {SJIS, "abc", "abd", -1},
      {SJIS, "abd", "ABC", 1},
      {SJIS, "ab", "abc", -1},
      {SJIS, "", "", 0},
      {SJIS, A_KATA_SJIS "x", A_KATA_SJIS "X", 0},
      {SJIS, "\x83\x41", "\x83\x61", -1},  // trail bytes are not letters
      {SJIS, "\x95", "\x95\x5C", -1},
      {UTF8, "\xC3\xA9" "A", "\xC3\xA9" "a", 0},
      {UTF8, "\xC3\x89", "\xC3\xA9", -1},  // only ASCII letters fold
      {UTF8, HYO_UTF8, "\xE8\xA1", 1},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(sign(compareNoCase(c.a, c.b, c.cp)), c.sign) << c.a << " / " << c.b;
    // Swapping the arguments must flip the sign, and equal texts must stay at 0.
    EXPECT_EQ(sign(compareNoCase(c.b, c.a, c.cp)), -c.sign) << c.b << " / " << c.a;
  }
}

TEST(TextTest, CompareNoCaseN) {
  // The first seven bytes, "HTTP/1.", differ only in case; the eighth brings in '1' against '0'.
  EXPECT_EQ(compareNoCaseN("HTTP/1.1", "http/1.0", 7, SJIS), 0);
  EXPECT_NE(compareNoCaseN("HTTP/1.1", "http/1.0", 8, SJIS), 0);
  // Both texts end before the limit, which counts as equal.
  EXPECT_EQ(compareNoCaseN("ab", "AB", 10, SJIS), 0);
  EXPECT_EQ(compareNoCaseN("x", "y", 0, SJIS), 0);
  EXPECT_TRUE(startsWithNoCase("Content-Length: 5", "content-length:", UTF8));
  EXPECT_FALSE(startsWithNoCase("Content", "content-length:", UTF8));
  EXPECT_TRUE(startsWithNoCase("anything", "", UTF8));
}

struct CutCase {
  CodePage cp;
  const char* text;
  size_t maxBytes;
  size_t length;
};

// "a" plus the two-byte character is 3 bytes: a limit of 2 would split the character and gives 1,
// a limit of 3 takes it all, and 99 stops at the end of the text.
TEST(TextTest, CutLength) {
  const CutCase cases[] = {
      {SJIS, "a" HYO_SJIS, 2, 1},  {SJIS, "a" HYO_SJIS, 3, 3}, {SJIS, "a" HYO_SJIS, 99, 3},
      {SJIS, "abc", 0, 0},         {UTF8, "a" HYO_UTF8, 3, 1}, {UTF8, "a" HYO_UTF8, 4, 4},
      {UTF8, "a\xE8\xA1", 2, 2},  // invalid bytes count one each
  };
  for (const CutCase& c : cases) EXPECT_EQ(cutLength(c.text, c.maxBytes, c.cp), c.length) << c.text;
}

struct CopyCase {
  CodePage cp;
  const char* src;
  // Includes the terminator, so at most dstSize - 1 bytes of text fit.
  size_t dstSize;
  const char* expected;
  bool fitted;
};

TEST(TextTest, CopyTextNeverSplitsACharacter) {
  const CopyCase cases[] = {
      {SJIS, "a" HYO_SJIS, 4, "a" HYO_SJIS, true}, {SJIS, "a" HYO_SJIS, 3, "a", false},
      {SJIS, "a" HYO_SJIS, 1, "", false},          {UTF8, HYO_UTF8, 3, "", false},
      {UTF8, "ab" HYO_UTF8, 5, "ab", false},       {UTF8, "ab" HYO_UTF8, 6, "ab" HYO_UTF8, true},
  };
  for (const CopyCase& c : cases) {
    char dst[16];
    memset(dst, 'z', sizeof dst);
    EXPECT_EQ(copyText(dst, c.dstSize, c.src, c.cp), c.fitted) << c.src;
    EXPECT_STREQ(dst, c.expected);
    // The fill byte just behind the given size must survive; the sizes stay below the 16 bytes of
    // dst, so this index is valid.
    EXPECT_EQ(dst[c.dstSize], 'z') << "wrote past the buffer";
  }
}

// With size 0 there is no room even for a terminator, so nothing may be written and the result is
// false.
TEST(TextTest, ZeroSizedDestinationIsLeftAlone) {
  char dst[4] = "xyz";
  EXPECT_FALSE(copyText(dst, 0, "a"));
  EXPECT_FALSE(copyTextN(dst, 0, "a", 1));
  EXPECT_FALSE(appendText(dst, 0, "a"));
  EXPECT_FALSE(formatText(dst, 0, "%s", "a"));
  EXPECT_STREQ(dst, "xyz");
}

TEST(TextTest, CopyTextN) {
  char dst[8];
  // Stopping at the requested count is a full copy, not a cut: 3 of 6 bytes still returns true.
  EXPECT_TRUE(copyTextN(dst, sizeof dst, "abcdef", 3, SJIS));
  EXPECT_STREQ(dst, "abc");
  EXPECT_TRUE(copyTextN(dst, sizeof dst, "ab", 10, SJIS));
  EXPECT_STREQ(dst, "ab");
  // Size 4 leaves 3 bytes for text; "ab" fits, but only half of the next character would.
  EXPECT_FALSE(copyTextN(dst, 4, "ab" HYO_SJIS "cd", 6, SJIS));
  EXPECT_STREQ(dst, "ab");
}

TEST(TextTest, AppendText) {
  char dst[5] = "ab";
  // Two bytes, two more and the terminator fill the 5 bytes exactly, so the next append has no
  // room and leaves the text as it was.
  EXPECT_TRUE(appendText(dst, sizeof dst, HYO_SJIS, SJIS));
  EXPECT_STREQ(dst, "ab" HYO_SJIS);
  EXPECT_FALSE(appendText(dst, sizeof dst, "c", SJIS));
  EXPECT_STREQ(dst, "ab" HYO_SJIS);

  char small[4] = "ab";
  EXPECT_FALSE(appendText(small, sizeof small, HYO_SJIS, SJIS));
  EXPECT_STREQ(small, "ab");

  char unterminated[3] = {'a', 'b', 'c'};
  // A full buffer without a terminator gets one in its last byte, which costs the 'c'.
  EXPECT_FALSE(appendText(unterminated, sizeof unterminated, "d", SJIS));
  EXPECT_STREQ(unterminated, "ab");
  // A character cut by the end of the buffer goes whole, whatever lies behind the buffer.
  struct {
    char text[3];
    char behind;
  } cut = {{'a', '\xE8', '\xA1'}, 'z'};
  EXPECT_FALSE(appendText(cut.text, sizeof cut.text, "d", UTF8));
  EXPECT_STREQ(cut.text, "a");

  char array[6] = "x";
  // Without a size argument the array's own size applies: "12345" and its terminator fill all 6
  // bytes, and a sixth digit is cut.
  EXPECT_TRUE(appendText(array, "yz"));
  EXPECT_TRUE(copyText(array, "12345"));
  EXPECT_FALSE(copyText(array, "123456"));
  EXPECT_STREQ(array, "12345");
}

TEST(TextTest, FormatTextCutsAtCharacterBoundaries) {
  char dst[16];
  EXPECT_TRUE(formatText(dst, sizeof dst, "%d-%s", 42, "ok"));
  EXPECT_STREQ(dst, "42-ok");
  EXPECT_TRUE(formatText(dst, sizeof dst, "%zu/%llu/%08X", size_t(7), 8ull, 0x2Au));
  EXPECT_STREQ(dst, "7/8/0000002A");
  EXPECT_FALSE(formatText(dst, 4, "%d", 123456));
  EXPECT_STREQ(dst, "123");

  EXPECT_FALSE(formatTextCp(SJIS, dst, 4, "%s", "ab" HYO_SJIS));
  EXPECT_STREQ(dst, "ab");
  EXPECT_TRUE(formatTextCp(SJIS, dst, 5, "%s", "ab" HYO_SJIS));
  EXPECT_STREQ(dst, "ab" HYO_SJIS);
  // The whole output is 1 + 3 + 2 = 6 bytes. Size 5 has room for 4, which ends right after the
  // character, so it is kept; size 4 below has room for 3 and must drop it whole.
  EXPECT_FALSE(formatTextCp(UTF8, dst, 5, "x%s%d", HYO_UTF8, 12));
  EXPECT_STREQ(dst, "x" HYO_UTF8);
  EXPECT_FALSE(formatTextCp(UTF8, dst, 4, "x%s%d", HYO_UTF8, 12));
  EXPECT_STREQ(dst, "x");
  EXPECT_FALSE(formatTextCp(UTF8, dst, 3, "%s", "\xF0\x9F\x98\x80"));
  EXPECT_STREQ(dst, "");
}

// Two JIS rows share one lead byte: 0x2121 gives 0x8140 and 0x2221 gives 0x819F. The trail byte
// skips 0x7F (0x215F to 0x817E, 0x2160 to 0x8180), and the lead byte jumps from 0x9F to 0xE0 after
// row 0x5E. A code with either byte outside 0x21 to 0x7E gives 0.
TEST(TextTest, JisToSjis) {
  const struct {
    uint16_t jis, sjis;
  } cases[] = {
      {0x2121, 0x8140}, {0x215F, 0x817E}, {0x2160, 0x8180}, {0x217E, 0x819E}, {0x2221, 0x819F},
      {0x2422, 0x82A0}, {0x3021, 0x889F}, {0x493D, 0x955C}, {0x5E7E, 0x9FFC}, {0x5F21, 0xE040},
      {0x7E7E, 0xEFFC}, {0x2020, 0},      {0x217F, 0},      {0x7F21, 0},      {0x8080, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(jisToSjis(c.jis), c.sjis) << std::hex << c.jis;
}

}  // namespace
