// The pure protocol pieces of the fetch engine: URI splitting and redirect resolution, local
// names and their confinement, response-head values, cookies, the chunked decoder, the title
// scan and the ".ETag" file text. Byte-level cases are fed whole and one byte at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/own_files.h"
#include "fetch/chunked.h"
#include "fetch/cookies.h"
#include "fetch/etag_file.h"
#include "fetch/local_name.h"
#include "fetch/response_head.h"
#include "fetch/resume.h"
#include "fetch/title.h"
#include "fetch/uri_parts.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

// Name rules are a bit set, so the Windows bit is masked out instead of comparing the whole value.
// Tests that call a function without naming the rules take their expected result from this flag,
// so one table holds on either platform.
const bool kWindowsRules = (platformNameRules() & NAME_RULES_WINDOWS) != 0;
const bool kSjisBuild = kProgramCodePage == CODEPAGE_SJIS;

// "a|b" with '|' standing for this build's path separator.
std::string withSeparators(const char* text) {
  std::string s(text);
  for (char& c : s) {
    // The swap is one character for one, so the length and the offsets counted in the "a|b" form
    // stay right for the result. NextFolderEndSkipsRoots relies on that for its indexes.
    if (c == '|') c = kPathSeparator;
  }
  return s;
}

// n times c between double quotation marks.
std::string quoted(size_t n, char c) {
  // The string starts as n + 2 copies of c and then has both ends overwritten, so the result is
  // two longer than n: quoted(62, 't') is a 64-byte tag. With n = 0 it is the empty quoted string.
  std::string s(n + 2, c);
  s.front() = s.back() = '"';
  return s;
}

// ---- splitUri and resolveLocation -------------------------------------------------------

struct SplitCase {
  const char* text;
  const char* scheme;
  const char* host;
  // The port as written in the URI. 0 stands both for no port and for a port text that is no
  // usable number, such as ":abc", ":" or ":70000", which is beyond 16 bits.
  uint16_t port;
  const char* path;
  // The port once applyDefaultPort has run: a written port unchanged, otherwise 443 for https in
  // either letter case and 80 for the other schemes in the table, ftp included.
  uint16_t defaultedPort;
  const char* userinfo = nullptr;  // null: none
};

TEST(FetchTextTest, SplitUriForms) {
  // Where '#' stands relative to '<' decides what is cut. In "p?q=1#f<mine.htm>" the fragment runs
  // up to the '<', so "p?q=1<mine.htm>" is left. In "p<a#b.htm>" the '#' is inside the brackets
  // and belongs to the local name, so it stays.
  const SplitCase cases[] = {
      {"http://host/dir/file.txt", "http", "host", 0, "dir/file.txt", 80},
      {"https://host:8443/a?b=1", "https", "host", 8443, "a?b=1", 8443},
      {"HTTPS://host/", "HTTPS", "host", 0, "", 443},
      {"host/x", "http", "host", 0, "x", 80},
      {"http://host", "http", "host", 0, "", 80},
      {"http://host<x.htm>", "http", "host", 0, "<x.htm>", 80},
      {"http://host:81<x.htm>", "http", "host", 81, "<x.htm>", 81},
      {"http://host:abc/p", "http", "host", 0, "p", 80},
      {"http://host:70000/p", "http", "host", 0, "p", 80},
      {"http://host:/p", "http", "host", 0, "p", 80},
      {"http://host/page<mine.htm>", "http", "host", 0, "page<mine.htm>", 80},
      {"ftp://h/a/b", "ftp", "h", 0, "a/b", 80},
      // The fragment is taken out: never sent, never part of the local name.
      {"http://host/dir/p.htm#sec/x", "http", "host", 0, "dir/p.htm", 80},
      {"http://host:81#top", "http", "host", 81, "", 81},
      {"http://host/p?q=1#f<mine.htm>", "http", "host", 0, "p?q=1<mine.htm>", 80},
      {"http://host/p<a#b.htm>", "http", "host", 0, "p<a#b.htm>", 80},
      // An IPv6 address keeps its brackets; its colons are no port.
      {"http://[::1]:8080/a", "http", "[::1]", 8080, "a", 8080},
      {"http://[::1]/a", "http", "[::1]", 0, "a", 80},
      {"https://[2001:db8::7]", "https", "[2001:db8::7]", 0, "", 443},
      {"http://[::1]:81<x.htm>", "http", "[::1]", 81, "<x.htm>", 81},
      {"[::ffff:127.0.0.1]:82/x", "http", "[::ffff:127.0.0.1]", 82, "x", 82},
      {"http://[::1:8080/a", "http", "[::1:8080", 0, "a", 80},
      // Credentials are no part of the host; the last '@' ends them.
      {"http://u:p@host:81/a", "http", "host", 81, "a", 81, "u:p"},
      {"http://a%40b:p@q@host/x<n.txt>", "http", "host", 0, "x<n.txt>", 80, "a%40b:p@q"},
      {"http://u@[::1]:82/", "http", "[::1]", 82, "", 82, "u"},
      {"http://host/a@b", "http", "host", 0, "a@b", 80},
  };
  for (const SplitCase& c : cases) {
    // strcpy has no bound here, so a new row must be at most 63 characters long, or this buffer
    // has to grow with it.
    char text[64] = {};
    strcpy(text, c.text);
    UriParts parts;
    splitUri(text, parts);
    EXPECT_STREQ(parts.scheme, c.scheme) << c.text;
    EXPECT_STREQ(parts.host, c.host) << c.text;
    EXPECT_EQ(parts.port, c.port) << c.text;
    EXPECT_STREQ(parts.path, c.path) << c.text;
    EXPECT_STREQ(parts.userinfo, c.userinfo) << c.text;
    applyDefaultPort(parts);
    EXPECT_EQ(parts.port, c.defaultedPort) << c.text;
    EXPECT_EQ(parts.portDefaulted, c.port == 0 ? 1u : 0u) << c.text;
  }
}

struct ResolveCase {
  // The text of a redirect's Location: a full URI, or a reference relative to the base.
  const char* location;
  const char* expected;  // null: refused
};

// Splits the base the way a request does and returns the resolved URI, or "<refused>" when
// resolveLocation returns 0. Turning a refusal into text lets the tables compare one string per
// row. outSize is the size told to resolveLocation, so a caller can make the result too long on
// purpose.
std::string resolve(const char* baseText, const char* location, size_t outSize = 1024) {
  char base[256] = {};
  strcpy(base, baseText);
  UriParts parts;
  splitUri(base, parts);
  // With the default filled in, the base has port 80 and the portDefaulted mark. The expected
  // results show no ":80", while a written ":8080" is repeated in the resolved URI.
  applyDefaultPort(parts);
  // Filled with 'X', so the '\0' expected in out[0] after a refusal can only have been put there
  // by resolveLocation. An unusable redirect therefore leaves an empty string and no half-built
  // URI.
  std::vector<char> out(outSize + 1, 'X');
  if (!resolveLocation(parts, location, out.data(), outSize)) {
    EXPECT_EQ(out[0], '\0') << location;
    return "<refused>";
  }
  return out.data();
}

TEST(FetchTextTest, ResolveLocationRfc3986Examples) {
  // The examples of RFC 3986, 5.4.1 and 5.4.2, against its base URI.
  const ResolveCase cases[] = {
      {"g", "http://a/b/c/g"},           {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},         {"/g", "http://a/g"},
      {"//g", "http://g/"},              {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},       {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},       {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},         {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},        {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},           {"..", "http://a/b/"},
      {"../", "http://a/b/"},            {"../g", "http://a/b/g"},
      {"../..", "http://a/"},            {"../../", "http://a/"},
      {"../../g", "http://a/g"},         {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},   {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},           {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},         {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},       {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},  {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http://a/b/c/g"},      {"http://other/x", "http://other/x"},
      {"g:h", nullptr},                  {"mailto:x@y", nullptr},
  };
  for (const ResolveCase& c : cases)
    EXPECT_EQ(resolve("http://a/b/c/d;p?q", c.location), c.expected ? c.expected : "<refused>") << c.location;
}

// Checks what a result takes from the base besides the path. A path reference keeps scheme, host
// and written port, while "//[::2]:81/e" keeps the scheme alone. The '<>' name belongs to the
// entry and not to the URI, so "page<mine.htm>" with "?q" becomes "page?q".
TEST(FetchTextTest, ResolveLocationKeepsPortAndDropsAltName) {
  EXPECT_EQ(resolve("http://a:8080/b/c", "/x"), "http://a:8080/x");
  EXPECT_EQ(resolve("https://a/b/c", "d"), "https://a/b/d");
  EXPECT_EQ(resolve("http://a/b/page<mine.htm>", "?q"), "http://a/b/page?q");
  EXPECT_EQ(resolve("http://a", "x"), "http://a/x");
  EXPECT_EQ(resolve("http://[::1]:8080/b/c", "d"), "http://[::1]:8080/b/d");
  EXPECT_EQ(resolve("http://[::1]/b/c", "//[::2]:81/e"), "http://[::2]:81/e");
  EXPECT_EQ(resolve("http://a/b/c", "/0123456789", 16), "<refused>");
  EXPECT_EQ(resolve("http://a/b/c", "http://0123456789/", 16), "<refused>");
}

// ---- local names ------------------------------------------------------------------------

struct SafeCase {
  const char* name;
  // 1 when the name came from a redirect target. That adds one rule under both rule sets: a
  // leading dot is refused.
  int fromRedirect;
  int portable;  // expected with the portable rules
  int windows;   // expected with the Windows rules
};

// Both rule sets refuse an empty name, "." and "..", slashes and backslashes, and control bytes
// including 0x7F. The Windows rules also refuse ':', a trailing dot or blank, and the device names
// in any letter case, with or without an extension. "con .htm" is refused because the blank before
// the dot does not make it another name, while "CONSOLE" and "COM10" are ordinary names.
TEST(FetchTextTest, UnsafeLocalNames) {
  const SafeCase cases[] = {
      {"file.txt", 0, 1, 1},  {"", 0, 0, 0},           {".", 0, 0, 0},          {"..", 0, 0, 0},
      {"a/b", 0, 0, 0},       {"a\\b", 0, 0, 0},       {"..\\x", 0, 0, 0},      {"a:b", 0, 1, 0},
      {"CON", 0, 1, 0},       {"nul.txt", 0, 1, 0},    {"Com1", 0, 1, 0},       {"lpt9.log", 0, 1, 0},
      {"con .htm", 0, 1, 0},  {"CONSOLE", 0, 1, 1},    {"COM10", 0, 1, 1},      {"name.", 0, 1, 0},
      {"name ", 0, 1, 0},     {".hidden", 0, 1, 1},    {".hidden", 1, 0, 0},    {"a\tb", 0, 0, 0},
      {"a\x7F", 0, 0, 0},     {"...", 0, 1, 0},
  };
  for (const SafeCase& c : cases) {
    EXPECT_EQ(isSafeLocalName(c.name, c.fromRedirect, NAME_RULES_PORTABLE), c.portable) << c.name;
    EXPECT_EQ(isSafeLocalName(c.name, c.fromRedirect, NAME_RULES_WINDOWS), c.windows) << c.name;
    // The call without rules has to follow the build's own rule set, so its expected value is
    // picked by kWindowsRules.
    EXPECT_EQ(isSafeLocalName(c.name, c.fromRedirect), kWindowsRules ? c.windows : c.portable) << c.name;
  }
  // The second byte of a Shift_JIS character may be '\\': not a separator there.
  EXPECT_EQ(isSafeLocalName("\x95\x5C.txt", 0, NAME_RULES_WINDOWS, CODEPAGE_SJIS), 1);
  // The same bytes are refused as UTF-8, where 0x5C is a backslash wherever it stands. The code
  // page passed in must therefore be the one the name is written in.
  EXPECT_EQ(isSafeLocalName("\x95\x5C.txt", 0, NAME_RULES_WINDOWS, CODEPAGE_UTF8), 0);
}

struct ChooseCase {
  const char* entryPath;
  // Any count above 0 makes targetPath the source of the name, unless the entry has a name in
  // '<>'.
  uint32_t redirects;
  const char* targetPath;
  int safe;
  // The name expected in the buffer, also on the rows where safe is 0.
  const char* name;
  // The entry path after the call. chooseLocalName cuts the '<>' part off in place, so that what
  // is left can go into the request: "page<mine.htm>" becomes "page".
  const char* entryPathAfter;
};

// The name comes from the first source that applies: the text in '<>', then the last segment of
// the redirect target, then the last segment of the entry's own path. A query is cut off first, so
// "new/place.bin?x" gives "place.bin". When nothing is left, as for "dir/" or "?x=1", the name is
// "KorvaneUnknownTitle". Empty brackets count as no name, so "page<>" gives "page" and still loses
// its brackets.
TEST(FetchTextTest, ChooseLocalName) {
  const ChooseCase cases[] = {
      {"dir/file.txt", 0, "", 1, "file.txt", "dir/file.txt"},
      {"dir/", 0, "", 1, "KorvaneUnknownTitle", "dir/"},
      {"", 0, "", 1, "KorvaneUnknownTitle", ""},
      {"a/b.cgi?x=1", 0, "", 1, "b.cgi", "a/b.cgi?x=1"},
      {"?x=1", 0, "", 1, "KorvaneUnknownTitle", "?x=1"},
      {"page<mine.htm>", 0, "", 1, "mine.htm", "page"},
      {"<x.htm>", 0, "", 1, "x.htm", ""},
      {"page<>", 0, "", 1, "page", "page"},
      {"page<mine.htm>", 2, "other/y.txt", 1, "mine.htm", "page"},
      {"dir/old", 1, "new/place.bin?x", 1, "place.bin", "dir/old"},
      {"dir/old", 1, "new/", 1, "KorvaneUnknownTitle", "dir/old"},
      {"dir/old", 1, "new/.profile", 0, ".profile", "dir/old"},
      {"dir/old", 1, "..", 0, "..", "dir/old"},
      {"a/..", 0, "", 0, "..", "a/.."},
      {"a/.", 0, "", 0, ".", "a/."},
      {"x<..>", 0, "", 0, "..", "x"},
      {"x<a\\b>", 0, "", 0, "a\\b", "x"},
  };
  for (const ChooseCase& c : cases) {
    char path[64];
    strcpy(path, c.entryPath);
    char name[292];
    EXPECT_EQ(chooseLocalName(path, c.redirects, c.targetPath, name, sizeof name), c.safe) << c.entryPath;
    // The name is written even when it is refused, as with ".." or "a\\b". A caller therefore has
    // to go by the return value, as a filled buffer does not mean the name may be used.
    EXPECT_STREQ(name, c.name) << c.entryPath;
    EXPECT_STREQ(path, c.entryPathAfter) << c.entryPath;
  }
  // A name the entry itself gives in '<>' is still held to the build's name rules: a device name
  // is refused under the Windows rules and accepted otherwise.
  char path[] = "x<nul.txt>";
  char name[292];
  EXPECT_EQ(chooseLocalName(path, 0, "", name, sizeof name), kWindowsRules ? 0 : 1);
}

struct ComposeCase {
  const char* saveFolder;
  // 1 asks for the folders of mirrorPath to be repeated locally. It has an effect only when
  // saveFolder is empty.
  int mirror;
  // The path of the URI, with '/' between its segments whatever the build's separator is. Its last
  // segment is dropped in favour of name.
  const char* mirrorPath;
  const char* name;
  int ok;
  // On a refused row this is the segment that caused the refusal, "" for an empty one.
  const char* localPath;  // '|' = the separator
};

// Folders are taken from mirrorPath only without a save folder, so "save" with mirror 1 still
// gives "save|file.txt". The split is at each '/', even inside a query: "cgi/x?a=1/2" gives
// "cgi|x?a=1|2". A "." or ".." segment is refused and not folded, and a leading or doubled '/' is
// refused as an empty segment, so a mirrored path cannot climb out or start at the root. A save
// folder that already ends in a separator gets no second one.
TEST(FetchTextTest, ComposeLocalPath) {
  const ComposeCase cases[] = {
      {"", 0, "dir/file.txt", "file.txt", 1, "file.txt"},
      {"", 1, "dir/file.txt", "file.txt", 1, "dir|file.txt"},
      {"", 1, "a/b/c/page", "mine.htm", 1, "a|b|c|mine.htm"},
      {"", 1, "cgi/x?a=1/2", "2", 1, "cgi|x?a=1|2"},
      {"", 1, "a/../b", "b", 0, ".."},
      {"", 1, "./b", "b", 0, "."},
      {"", 1, "/etc/passwd", "passwd", 0, ""},
      {"", 1, "a//b", "b", 0, ""},
      {"save", 1, "dir/file.txt", "file.txt", 1, "save|file.txt"},
      {"save|", 0, "", "file.txt", 1, "save|file.txt"},
      {"|", 0, "", "file.txt", 1, "|file.txt"},
  };
  for (const ComposeCase& c : cases) {
    char localPath[292];
    // 99 is a value no row expects, so the check for 0 on refused rows shows that composeLocalPath
    // sets the offset there too.
    uint32_t nameOffset = 99;
    const std::string folder = withSeparators(c.saveFolder);
    EXPECT_EQ(composeLocalPath(folder.c_str(), c.mirror, c.mirrorPath, c.name, localPath, sizeof localPath, nameOffset),
              c.ok)
        << c.mirrorPath;
    EXPECT_EQ(std::string(localPath), withSeparators(c.localPath)) << c.mirrorPath;
    // The offset points at the name inside the path: "dir|file.txt" has 12 characters and
    // "file.txt" 8, so it is 4. It lets a caller tell the folder part from the name without
    // searching for the separator again.
    EXPECT_EQ(nameOffset, c.ok ? strlen(localPath) - strlen(c.name) : 0u) << c.mirrorPath;
  }
}

TEST(FetchTextTest, LocalPathLongerThan291IsRefusedNotCut) {
  // 292 bytes hold the longest allowed path of 291 characters and its terminating null.
  char localPath[292];
  uint32_t nameOffset;
  const std::string exact(kMaxLocalPath - 9, 'f');  // folder + separator + "file.txt" = 291
  EXPECT_EQ(composeLocalPath(exact.c_str(), 0, "", "file.txt", localPath, sizeof localPath, nameOffset), 1);
  EXPECT_EQ(strlen(localPath), kMaxLocalPath);
  // One more 'f' makes 283 + 1 + 8 = 292 characters, one over the limit. A cut path would name
  // another file, so the answer is 0.
  const std::string longer(kMaxLocalPath - 8, 'f');
  EXPECT_EQ(composeLocalPath(longer.c_str(), 0, "", "file.txt", localPath, sizeof localPath, nameOffset), 0);
  // The mirrored form counts towards the same limit: 150 + 1 + 150 + 1 + 1 = 303 characters. No
  // save folder is involved, so this covers the segment-by-segment way of building the path.
  const std::string deep = std::string(150, 'a') + "/" + std::string(150, 'b') + "/c";
  EXPECT_EQ(composeLocalPath("", 1, deep.c_str(), "c", localPath, sizeof localPath, nameOffset), 0);
}

TEST(FetchTextTest, NextFolderEndSkipsRoots) {
  std::string path = withSeparators("a|b|c.txt");
  std::vector<size_t> ends;
  // The first argument stays at the start of the path, and the second moves one past the separator
  // just found; passing p itself would find the same one again. For "a|b|c.txt" the stops are 1
  // and 3, where the text before the separator is "a" and then "a|b". The final name is not
  // reported, because no separator follows it.
  for (char* p = nextFolderEnd(&path[0], &path[0]); p; p = nextFolderEnd(&path[0], p + 1)) ends.push_back(size_t(p - &path[0]));
  EXPECT_EQ(ends, (std::vector<size_t>{1, 3}));
  std::string rooted = withSeparators("|x|y");
  // The separator at index 0 is the root and not the end of a folder, so the first stop is index
  // 2. With "C:|x|y" the one after the drive at index 2 is passed over in the same way and the
  // stop is index 4.
  EXPECT_EQ(nextFolderEnd(&rooted[0], &rooted[0]), &rooted[2]);
  std::string drive = withSeparators("C:|x|y");
  EXPECT_EQ(nextFolderEnd(&drive[0], &drive[0]), &drive[4]);
  std::string bare = "name";
  EXPECT_EQ(nextFolderEnd(&bare[0], &bare[0]), nullptr);
}

// safeNameChar appends one byte of a name at pos and moves pos on. Characters that cannot stand in
// a file name are replaced by a wide form in the given code page, and others are copied. '<' comes
// through unchanged, so refusing it is left to the caller; TitleCharsets shows a title with '<'
// giving no name.
TEST(FetchTextTest, SafeNameCharFullWidthForms) {
  struct Case {
    unsigned char byte;
    const char* sjis;
    const char* utf8;
  } cases[] = {
      {'"', "\x81\x68", "\xE2\x80\x9D"}, {'*', "\x81\x96", "\xEF\xBC\x8A"},  {'/', "\x81\x5E", "\xEF\xBC\x8F"},
      {':', "\x81\x46", "\xEF\xBC\x9A"}, {'?', "\x81\x48", "\xEF\xBC\x9F"},  {'\\', "\x81\x8F", "\xEF\xBF\xA5"},
      {'a', "a", "a"},                   {'<', "<", "<"},
  };
  for (const Case& c : cases) {
    char out[8];
    size_t pos = 0;
    ASSERT_EQ(safeNameChar(out, sizeof out, pos, c.byte, CODEPAGE_SJIS), 1);
    EXPECT_STREQ(out, c.sjis);
    // pos is where the next character goes, so it has to go back to 0 for the UTF-8 form to be
    // written over the Shift_JIS one. Otherwise out would hold both.
    pos = 0;
    ASSERT_EQ(safeNameChar(out, sizeof out, pos, c.byte, CODEPAGE_UTF8), 1);
    EXPECT_STREQ(out, c.utf8);
    EXPECT_EQ(pos, strlen(c.utf8));
  }
  char small[3] = "";
  size_t pos = 0;
  // The UTF-8 form of '?' takes three bytes and a null, one more than small has. Nothing is
  // counted as written and pos stays 0, so a name never ends in part of a character.
  EXPECT_EQ(safeNameChar(small, sizeof small, pos, '?', CODEPAGE_UTF8), 0);
  EXPECT_EQ(pos, 0u);
}

// ---- response head ----------------------------------------------------------------------

TEST(FetchTextTest, FindHeaderAtLineStartsOnly) {
  // The first two lines are traps: the status line contains "Content-Length: 5" and another header
  // ends in the same words. A header name counts only at the start of a line after the status
  // line, in any letter case, so the value found is 42.
  const char* head =
      "HTTP/1.1 200 OK Content-Length: 5\r\n"
      "X-Content-Length: 7\r\n"
      "content-length:   42\r\n"
      "Folded:\r\n \tvalue\r\n"
      "Set-Cookie: a=1\r\n"
      "Set-Cookie: b=2\r\n"
      "\r\n";
  const char* v = findHeader(head, "Content-Length:");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, headerValueEnd(v)), "42");
  // The value of this header begins on a continuation line. findHeader has to step over the line
  // break and the blanks after it, otherwise the value would come out empty.
  v = findHeader(head, "Folded:");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, headerValueEnd(v)), "value");
  const char* first = findHeader(head, "Set-Cookie:");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first, headerValueEnd(first)), "a=1");
  // The third argument continues the search from a given place. Passing the end of the last value
  // walks through repeated headers such as Set-Cookie, until null says there are no more.
  const char* second = findHeader(head, "Set-Cookie:", headerValueEnd(first));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second, headerValueEnd(second)), "b=2");
  EXPECT_EQ(findHeader(head, "Set-Cookie:", headerValueEnd(second)), nullptr);
  // The status line is no header, so even text that starts it is not found.
  EXPECT_EQ(findHeader(head, "HTTP/1.1"), nullptr);
  EXPECT_EQ(findHeader(head, "ETag:"), nullptr);
}

TEST(FetchTextTest, StatusLines) {
  struct Case {
    const char* head;
    // 1 for a usable status line, 0 for text that is not HTTP, and -1 for a line that starts as
    // HTTP but has no valid status.
    int ok;
    int32_t status;
    uint32_t http10;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 1, 200, 0}, {"HTTP/1.0 200 OK\r\n", 1, 200, 1},
      {"http/1.0 404\r\n", 1, 404, 1},    {"HTTP/1.1   304 x\r\n", 1, 304, 0},
      {"HTTP/1.1 599", 1, 599, 0},        {"HTTP/1.1\r\n", -1, 0, 0},
      {"HTTP/1.1 \r\n", -1, 0, 0},        {"HTTP/1.1 abc\r\n", -1, 0, 0},
      {"HTTP/1.1 2OO OK\r\n", -1, 0, 0},  {"HTTP/1.1 20 OK\r\n", -1, 0, 0},
      {"HTTP/1.1 2000 OK\r\n", -1, 0, 0}, {"HTTP/1.1 200OK\r\n", -1, 0, 0},
      {"HTTP/1.1 099 x\r\n", -1, 0, 0},   {"HTTP/1.1 99999999999\r\n", -1, 0, 0},
      {"ICY 200 OK\r\n", 0, 0, 0},        {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // status and http10 start with values no row expects, so the zeros on the failing rows show
    // that parseStatusLine sets both whatever it returns. The status must be exactly three digits,
    // not starting with 0, followed by a blank, a line end or the end of the text: "200OK", "20"
    // and "2000" all give -1.
    int32_t status = -5;
    uint32_t http10 = 7;
    EXPECT_EQ(parseStatusLine(c.head, status, http10), c.ok) << c.head;
    EXPECT_EQ(status, c.status) << c.head;
    EXPECT_EQ(http10, c.http10) << c.head;
  }
}

TEST(FetchTextTest, HeadEndAndInterimHeads) {
  const std::string head = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
  // The result is the offset of the first byte after the blank line, so the 4 bytes of "body" are
  // what remains. 0 means the end has not arrived yet, as in the next line, where the final '\n'
  // of the blank line is held back. No real head ends at 0, so the two cannot be confused.
  EXPECT_EQ(findHeadEnd(head.data(), head.size()), head.size() - 4);
  EXPECT_EQ(findHeadEnd(head.data(), head.size() - 5), 0u);
  EXPECT_EQ(findHeadEnd("\r\n\r", 3), 0u);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n";
  const std::string all = interim + head;
  // Interim heads are counted for as long as a complete 1xx head follows. The 100 and the 103 head
  // are both included, and the count stops where the 200 head begins.
  EXPECT_EQ(interimHeadsLength(all.data(), all.size()), interim.size());
  // An interim head still arriving: nothing to drop yet beyond the complete ones.
  EXPECT_EQ(interimHeadsLength(all.data(), 30), 25u);
  EXPECT_EQ(interimHeadsLength(head.data(), head.size()), 0u);
  const std::string bad = "HTTP/1.1 1000 x\r\n\r\n";
  // "1000" begins like a 1xx status but is no valid one, so the head is left in place for the
  // status line parser to refuse.
  EXPECT_EQ(interimHeadsLength(bad.data(), bad.size()), 0u);
}

// Two date forms are accepted, "06 Nov 1994" and "06-Nov-94"; the form that puts the year last is
// refused. Month names match in any letter case, and the twelve of them appear among the rows. The
// weekday is not checked, so "x," will do. The value ends at the line break, so a time on the
// following line does not count. A refused date leaves the fields at 0, and year 0 means "no date"
// in the partial records further down.
TEST(FetchTextTest, LastModifiedForms) {
  struct Case {
    const char* value;
    int ok;
    uint16_t year, month, day, hour, minute, second;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\n", 1, 1994, 11, 6, 8, 49, 37},
      {"Sunday, 06-Nov-94 08:49:37 GMT\r\n", 1, 1994, 11, 6, 8, 49, 37},
      {"Sun Nov  6 08:49:37 1994\r\n", 0, 0, 0, 0, 0, 0, 0},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", 0, 0, 0, 0, 0, 0, 0},
      {"Sun, 06-Xyz-94 08:49:37 GMT", 0, 0, 0, 0, 0, 0, 0},
      {"Sun, 06 Nov 1994 08:49", 0, 0, 0, 0, 0, 0, 0},
      {"Sun, 06 Nov 1994\r\n08:49:37", 0, 0, 0, 0, 0, 0, 0},
      {"Sun, 99999 Nov 1994 08:49:37", 0, 0, 0, 0, 0, 0, 0},
      {"Mon, 01 Jan 2024 00:00:00 GMT", 1, 2024, 1, 1, 0, 0, 0},
      {"x, 1 feb 2000 1:2:3", 1, 2000, 2, 1, 1, 2, 3},
      {"x, 1 MAR 2000 1:2:3", 1, 2000, 3, 1, 1, 2, 3},
      {"x, 1 Apr 2000 1:2:3", 1, 2000, 4, 1, 1, 2, 3},
      {"x, 1 May 2000 1:2:3", 1, 2000, 5, 1, 1, 2, 3},
      {"x, 1 Jun 2000 1:2:3", 1, 2000, 6, 1, 1, 2, 3},
      {"x, 1 Jul 2000 1:2:3", 1, 2000, 7, 1, 1, 2, 3},
      {"x, 1 Aug 2000 1:2:3", 1, 2000, 8, 1, 1, 2, 3},
      {"x, 1 Sep 2000 1:2:3", 1, 2000, 9, 1, 1, 2, 3},
      {"x, 1 Oct 2000 1:2:3", 1, 2000, 10, 1, 1, 2, 3},
      {"x, 1 Dec 2000 1:2:3", 1, 2000, 12, 1, 1, 2, 3},
      {"", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SystemTime t;
    EXPECT_EQ(parseHttpDate(c.value, t), c.ok) << c.value;
    EXPECT_EQ(t.year, c.year) << c.value;
    EXPECT_EQ(t.month, c.month) << c.value;
    EXPECT_EQ(t.day, c.day) << c.value;
    EXPECT_EQ(t.hour, c.hour) << c.value;
    EXPECT_EQ(t.minute, c.minute) << c.value;
    EXPECT_EQ(t.second, c.second) << c.value;
    // The weekday is left at 0 even when the text names it. Dates are compared without it, as
    // PartialAnswerAgainstItsRecord shows.
    EXPECT_EQ(t.dayOfWeek, 0) << c.value;
  }
}

// -1 stands for a value that is no plain decimal number in 63 bits. Overflow has to be noticed
// while reading: 18446744073709551616 is 2 to the power of 64 and would wrap to 0 in 64 bits,
// turning a huge body into an empty one. Signs are refused, so "-1" fails as text and is not read
// as the number.
TEST(FetchTextTest, ContentLengthIn63Bits) {
  struct Case {
    const char* value;
    int64_t length;
  } cases[] = {
      {"1000\r\n", 1000},
      {"  0 \r\n", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"18446744073709551616", -1},
      {"99999999999999999999999", -1},
      {"-1", -1},
      {"+5", -1},
      {"", -1},
      {"abc", -1},
      {"12abc", -1},
      {"1 2", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(parseContentLength(c.value), c.length) << c.value;
  // findHeader returns null for a header that is not there, so its result can be passed straight
  // in.
  EXPECT_EQ(parseContentLength(nullptr), -1);
}

// Every Content-Length of a head must be one plain number, the same in all of them.
TEST(FetchTextTest, ContentLengthOfAHead) {
  struct Case {
    const char* lines;  // the header lines after the status line
    // 1 with length -1 means the head states no length, which is allowed. 0 means it states one
    // that cannot be used. The caller must keep the two apart, because without a length the end of
    // the body has to be found in another way.
    int ok;
    int64_t length;
  } cases[] = {
      {"", 1, -1},
      {"Content-Length: 10\r\n", 1, 10},
      {"Content-Length:  10 \r\n", 1, 10},
      {"Content-Length: 10\r\ncontent-length: 10\r\n", 1, 10},
      {"Content-Length: 10, 10\r\n", 1, 10},
      {"Content-Length: 9223372036854775807\r\n", 1, INT64_MAX},
      {"Content-Length: 10\r\nContent-Length: 11\r\n", 0, -1},
      {"Content-Length: 10, 11\r\n", 0, -1},
      {"Content-Length: 10,\r\n", 0, -1},
      {"Content-Length:\r\n", 0, -1},
      {"Content-Length: -1\r\n", 0, -1},
      {"Content-Length: +5\r\n", 0, -1},
      {"Content-Length: 0x10\r\n", 0, -1},
      {"Content-Length: 1e3\r\n", 0, -1},
      {"Content-Length: 1 2\r\n", 0, -1},
      {"Content-Length: 9223372036854775808\r\n", 0, -1},
  };
  for (const Case& c : cases) {
    const std::string head = std::string("HTTP/1.1 200 OK\r\n") + c.lines;
    int64_t length = 7;
    const int ok = readContentLength(head.c_str(), length);
    EXPECT_EQ(ok, c.ok) << c.lines;
    // length is compared only when the head was accepted, so its value after a refusal is no part
    // of what this test promises.
    if (ok) {
      EXPECT_EQ(length, c.length) << c.lines;
    }
  }
}

TEST(FetchTextTest, ContentRange) {
  struct Case {
    const char* value;
    int ok;
    // first and last are inclusive offsets, and total is the size of the whole entity. -1 means
    // not known.
    int64_t first, last, total;
  } cases[] = {
      {"bytes 100-199/200", 1, 100, 199, 200},
      {"bytes 100-199/*", 1, 100, 199, -1},
      {"bytes */1000", 0, -1, -1, 1000},
      {"bytes 0-9223372036854775806/9223372036854775807", 1, 0, 9223372036854775806, INT64_MAX},
      {"bytes 0-1/9223372036854775808", 1, 0, 1, -1},
      {"bytes 0-9223372036854775808/5", 0, -1, -1, 5},
      {"bytes 5-4/10", 0, -1, -1, 10},
      {"bytes 0-10/10", 0, -1, -1, 10},
      {"bytes -1-5/10", 0, -1, -1, 10},
      {"", 0, -1, -1, -1},
  };
  for (const Case& c : cases) {
    ContentRange r;
    EXPECT_EQ(parseContentRange(c.value, r), c.ok) << c.value;
    EXPECT_EQ(r.first, c.first) << c.value;
    EXPECT_EQ(r.last, c.last) << c.value;
    EXPECT_EQ(r.total, c.total) << c.value;
  }
}

// The Content-Range of a 416 that says a resume asked for nothing beyond the entity's end.
TEST(FetchTextTest, WholeRangeAnswer) {
  struct Case {
    const char* value;
    int64_t size;
    int whole;
  } cases[] = {
      {"bytes */5000", 5000, 1},   {"Bytes  * / 5000 \r\n", 5000, 1}, {"bytes */5001", 5000, 0},
      {"bytes */4999", 5000, 0},   {"bytes 0-4999/5000", 5000, 0},   {"*/5000", 5000, 0},
      {"bytes */", 5000, 0},       {"bytes */5000x", 5000, 0},       {"bytes */99999999999999999999", 5000, 0},
      {"bytes */0", 0, 1},         {"bytes*/5000", 5000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(isWholeRangeAnswer(c.value, c.size), c.whole) << c.value;
  EXPECT_EQ(isWholeRangeAnswer(nullptr, 5000), 0);
}

// A tag runs from its opening to its closing quotation mark, with a "W/" in front kept as part of
// it and also reported in weak. Text after the closing mark is ignored. A line break or control
// byte before it means there is no tag. The literal "\"a\x01" "b\"" is written in two pieces
// because 'b' would otherwise be read as another digit of the hex escape.
TEST(FetchTextTest, EtagWeakAndStrong) {
  struct Case {
    const char* value;
    int ok;
    const char* tag;
    uint32_t weak;
  } cases[] = {
      {"\"abc\"\r\n", 1, "\"abc\"", 0},
      {"W/\"abc\" x\r\n", 1, "W/\"abc\"", 1},
      {"w/\"abc\"", 1, "w/\"abc\"", 1},
      {"\"\"", 1, "\"\"", 0},
      {"abc", 0, "", 0},
      {"W/abc", 0, "", 0},
      {"\"abc\r\n\"", 0, "", 0},
      {"\"a\x01" "b\"", 0, "", 0},
  };
  for (const Case& c : cases) {
    const char* start;
    size_t length;
    uint32_t weak;
    EXPECT_EQ(findEtag(c.value, start, length, weak), c.ok) << c.value;
    // start and length are looked at only after a success, because a failed search has no tag for
    // them to describe. weak, in contrast, is checked on each row and is 0 after a failure.
    EXPECT_EQ(c.ok ? std::string(start, length) : std::string(), c.tag) << c.value;
    EXPECT_EQ(weak, c.weak) << c.value;
  }
  const std::string seventy = quoted(68, 'x');
  const char* start;
  size_t length;
  uint32_t weak;
  ASSERT_EQ(findEtag(seventy.c_str(), start, length, weak), 1);
  EXPECT_EQ(length, 70u);  // the caller logs it as too long
}

TEST(FetchTextTest, CodingsAndConnection) {
  EXPECT_EQ(isChunkedCoding("chunked\r\n"), 1);
  EXPECT_EQ(isChunkedCoding("Chunked"), 1);
  EXPECT_EQ(isChunkedCoding("gzip, chunked \r\n"), 1);
  // The coding is found at any place in the list, not just at the end, and in any letter case.
  EXPECT_EQ(isChunkedCoding("chunked, gzip"), 1);
  EXPECT_EQ(isChunkedCoding("gzip"), 0);
  // The value ends at its line break. Without that, a word in the next header would switch on
  // chunked decoding for a body that is not chunked. The last check for "close" tests the same
  // rule.
  EXPECT_EQ(isChunkedCoding("gzip\r\nX: chunked"), 0);
  EXPECT_EQ(hasConnectionClose("close"), 1);
  EXPECT_EQ(hasConnectionClose("Close\r\n"), 1);
  EXPECT_EQ(hasConnectionClose("keep-alive, close"), 1);
  EXPECT_EQ(hasConnectionClose("keep-alive"), 0);
  EXPECT_EQ(hasConnectionClose("keep-alive\r\nclose"), 0);
}

// ---- cookies ----------------------------------------------------------------------------

class FetchCookieTest : public ::testing::Test {
 protected:
  // Each test begins with an empty jar, so the order of the tests does not matter.
  void SetUp() override { resetCookieJar(jar); }
  // Returns the cookie text a request to host would carry, with tls telling whether it goes over
  // TLS. option is the cookie text the user set, which comes before those from the jar.
  std::string header(const char* option, const char* host, int tls = 0) {
    char out[kLongCookie];
    composeCookieHeader(jar, option, host, tls, out, sizeof out);
    return out;
  }
  static constexpr size_t kLongCookie = 4096;
  CookieJar jar;
};

// Blanks around name and value are dropped, so " b = 2 ;x" is stored as "b=2". The user's own
// cookies go to any host, those from the jar only to the host that set them, whose letter case
// does not matter.
TEST_F(FetchCookieTest, ExampleForTheSameHost) {
  EXPECT_EQ(acceptSetCookie(jar, "h", "a=1; path=/\r\n", 0), 1);
  EXPECT_EQ(acceptSetCookie(jar, "h", " b = 2 ;x\r\n", 0), 1);
  EXPECT_EQ(header("c=3", "h"), "c=3; a=1; b=2");
  EXPECT_EQ(header("c=3", "H"), "c=3; a=1; b=2");
  EXPECT_EQ(header("c=3", "other"), "c=3");
  EXPECT_EQ(header("", "h"), "a=1; b=2");
  EXPECT_EQ(header("", "other"), "");
}

TEST_F(FetchCookieTest, ReplaceByNameForTheSameHost) {
  acceptSetCookie(jar, "h", "a=1", 0);
  acceptSetCookie(jar, "h", "b=2", 0);
  // A new value takes the place of the old one, so "a" still comes before "b" in the header. The
  // "a" of host "g" is a separate cookie, since the host is part of what identifies one.
  acceptSetCookie(jar, "h", "a=9", 0);
  acceptSetCookie(jar, "g", "a=5", 0);
  EXPECT_EQ(header("", "h"), "a=9; b=2");
  EXPECT_EQ(header("", "g"), "a=5");
  // Max-Age=0 removes the cookie and returns 1, as the line was understood and acted on. The value
  // "x" is never stored.
  EXPECT_EQ(acceptSetCookie(jar, "h", "a=x; Max-Age=0", 0), 1);
  EXPECT_EQ(header("", "h"), "b=2");
}

// A Domain attribute widens the scope only when it covers the setter's own host and is more than a
// single label. For "com" or a foreign domain the cookie is still accepted but goes back to its
// setter alone. The match has to begin at a dot: "a.b.example.com" is inside "example.com", while
// "badexample.com" merely ends in the same letters. An IPv4 address is not widened either, so
// "2.3.4" does not reach 5.2.3.4.
TEST_F(FetchCookieTest, DomainScope) {
  struct Case {
    const char* setter;
    const char* value;
    const char* to;
    bool sent;
  } cases[] = {
      {"www.example.com", "s=1; Domain=.example.com", "example.com", true},
      {"www.example.com", "s=1; Domain=example.com", "a.b.example.com", true},
      {"www.example.com", "s=1; Domain=example.com", "badexample.com", false},
      {"www.example.com", "s=1; Domain=com", "other.com", false},
      {"www.example.com", "s=1; Domain=com", "www.example.com", true},
      {"www.example.com", "s=1; Domain=evil.org", "evil.org", false},
      {"www.example.com", "s=1; Domain=evil.org", "www.example.com", true},
      {"1.2.3.4", "s=1; Domain=2.3.4", "5.2.3.4", false},
      // An IPv6 address is an address, not a name: host-only, sent to itself alone.
      {"[::1]", "s=1; Domain=::1]", "[::1]", true},
      {"[::1]", "s=1", "[::1]", true},
      {"[::1]", "s=1", "[::2]", false},
      {"[::1]", "s=1", "::1", false},
      {"www.example.com", "s=1", "a.www.example.com", false},
  };
  for (const Case& c : cases) {
    // Without this, a cookie from an earlier row could be sent to this row's host and hide a wrong
    // scope.
    resetCookieJar(jar);
    ASSERT_EQ(acceptSetCookie(jar, c.setter, c.value, 0), 1) << c.value;
    EXPECT_EQ(header("", c.to), c.sent ? "s=1" : "") << c.value << " to " << c.to;
  }
}

// A Secure cookie is only taken over TLS and only sent over TLS; plain http can neither set
// one nor replace or remove one that TLS set.
TEST_F(FetchCookieTest, SecureCookiesStayWithTls) {
  EXPECT_EQ(acceptSetCookie(jar, "h", "s=1; Secure", 0), 0);
  EXPECT_EQ(jar.count, 0);
  EXPECT_EQ(acceptSetCookie(jar, "h", "s=1; Secure", 1), 1);
  EXPECT_EQ(header("", "h", 1), "s=1");
  EXPECT_EQ(header("", "h", 0), "");
  // The stored cookie is Secure, so a plain http response can neither change its value nor, on the
  // next line, expire it. The check after that shows "s=1" is still there.
  EXPECT_EQ(acceptSetCookie(jar, "h", "s=evil", 0), 0);
  EXPECT_EQ(acceptSetCookie(jar, "h", "s=x; Max-Age=0", 0), 0);
  EXPECT_EQ(header("", "h", 1), "s=1");
  EXPECT_EQ(acceptSetCookie(jar, "h", "p=2", 0), 1);
  EXPECT_EQ(header("", "h", 0), "p=2");
  EXPECT_EQ(acceptSetCookie(jar, "h", "s=2", 1), 1);  // TLS may replace it
  // A request over TLS carries both kinds. The replaced "s" keeps its place ahead of the later
  // "p".
  EXPECT_EQ(header("", "h", 1), "s=2; p=2");
}

TEST_F(FetchCookieTest, IgnoredValues) {
  // The values fail for lack of '=', an empty name, a blank or non-ASCII byte in the name, or a
  // control byte in the value. In "a;b=1" the first part ends at ';' before any '=' is seen, and
  // "b=1" counts as an attribute, not as the cookie.
  const char* values[] = {"noequals", "=1", "a b=1", "a=1\x01", "a=\x7F", "a;b=1", "\r\n",
                          "n\xC3\xA9=1"};
  for (const char* v : values) EXPECT_EQ(acceptSetCookie(jar, "h", v, 0), 0) << v;
  // The value alone is kCookieValueSize characters, which leaves no room for the terminating null.
  // One less is the longest that fits, as the next test uses. A value too long is refused and not
  // cut.
  const std::string tooLong = std::string("a=").append(kCookieValueSize, 'v');
  EXPECT_EQ(acceptSetCookie(jar, "h", tooLong.c_str(), 0), 0);
  EXPECT_EQ(jar.count, 0);
  EXPECT_EQ(acceptSetCookie(jar, "h", "a=", 0), 1);  // an empty value is a value
  EXPECT_EQ(header("", "h"), "a=");
}

TEST_F(FetchCookieTest, CountAndSizeCaps) {
  // The longest value a cookie may have, so that a full jar holds more text than the 4096-byte
  // header buffer below can take.
  const std::string value(kCookieValueSize - 1, 'v');
  for (int i = 0; i < kCookieJarCapacity; ++i) {
    const std::string c = std::string("n").append(std::to_string(i)).append("=").append(value);
    ASSERT_EQ(acceptSetCookie(jar, "h", c.c_str(), 0), 1);
  }
  EXPECT_EQ(acceptSetCookie(jar, "h", "extra=1", 0), 0);
  EXPECT_EQ(acceptSetCookie(jar, "h", "n0=small", 0), 1);  // replacing still works when full
  char out[4096];
  // Filled with 'X', so a string length below the buffer size shows that a null was written inside
  // the buffer.
  memset(out, 'X', sizeof out);
  // 0 says that not everything fitted, yet the text is still filled with the cookies that did. The
  // user's own cookie comes first, so it is not the one to be left out.
  EXPECT_EQ(composeCookieHeader(jar, "opt=1", "h", 0, out, sizeof out), 0);
  EXPECT_LT(strlen(out), sizeof out);
  EXPECT_EQ(std::string(out).rfind("opt=1; n0=small; n1=", 0), 0u);
  // Every cookie in the text is whole.
  std::string text(out);
  // A header cut in the middle of a value would send a wrong cookie. The last one in the text
  // therefore has to end with the full value.
  EXPECT_EQ(text.substr(text.size() - value.size()), value);
}

// ---- chunked decoder --------------------------------------------------------------------

struct Decoded {
  int status;
  std::string body;
  // Input bytes consumed in total. On an error the offending byte is not counted, which pins down
  // where the decoder stopped.
  size_t used;
  bool operator==(const Decoded& o) const { return status == o.status && body == o.body && used == o.used; }
};

// The sink for the decoder: context is the std::string to append to. Returning 1 lets decoding go
// on; refuse() further down returns 0 to stop it.
int collect(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return 1;
}

// Feeds input in pieces of `piece` bytes until the decoder ends or the input does.
Decoded decode(const std::string& input, size_t piece) {
  // One decoder lives through the whole loop, because a size line, a chunk or a line break may be
  // spread over several pieces. piece must be at least 1, or the position would never advance.
  ChunkDecoder d;
  startChunkDecoder(d);
  Decoded r{CHUNK_NEED_MORE, "", 0};
  for (size_t at = 0; at < input.size();) {
    const size_t n = std::min(piece, input.size() - at);
    size_t used = 0;
    r.status = feedChunked(d, input.data() + at, n, used, collect, &r.body);
    // feedChunked reports the bytes used by this call alone, so they are added up. The sum can
    // then be compared between one large feed and many small ones.
    r.used += used;
    if (r.status != CHUNK_NEED_MORE) break;
    at += n;
  }
  return r;
}

TEST(FetchTextTest, ChunkedDecoding) {
  const std::string hello = "5\r\nhello\r\n0\r\n\r\n";
  // used shows how far each row gets. In "3\r\nabcXY" it is 6, as the 'X' stands where a line
  // break is due. For "8000000000000000" it is 15, since the sixteenth digit would pass 63 bits,
  // while "7fffffffffffffff" is still a valid size. Bytes after the final blank line stay unused,
  // because they belong to whatever follows the body.
  struct Case {
    std::string input;
    int status;
    std::string body;
    size_t used;
  } cases[] = {
      {hello, CHUNK_DONE, "hello", hello.size()},
      {"5;name=x\r\nhello\r\n0\r\n\r\n", CHUNK_DONE, "hello", 22},
      {"5 ; a=\"b\"\r\nhello\r\n0;last\r\n\r\n", CHUNK_DONE, "hello", 28},
      {std::string("1a\r\n").append(26, 'z').append("\r\n0\r\n\r\n"), CHUNK_DONE, std::string(26, 'z'), 37},
      {"0005\r\nhello\r\n00\r\n\r\n", CHUNK_DONE, "hello", 19},
      {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", CHUNK_DONE, "abcde", 20},
      {"0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", CHUNK_DONE, "", 25},
      {hello + "HTTP/1.1 200", CHUNK_DONE, "hello", hello.size()},
      {"5\r\nhel", CHUNK_NEED_MORE, "hel", 6},
      {"0\r\n\r", CHUNK_NEED_MORE, "", 4},
      {"3\r\nabcXY", CHUNK_BAD_SIZE, "abc", 6},
      {"3\r\nabc\n", CHUNK_BAD_SIZE, "abc", 6},
      {"3\r\nabc\r\r", CHUNK_BAD_SIZE, "abc", 7},
      {"zz\r\n", CHUNK_BAD_SIZE, "", 0},
      {"\r\n", CHUNK_BAD_SIZE, "", 0},
      {"5x\r\nhello", CHUNK_BAD_SIZE, "", 1},
      {"5\nhello", CHUNK_BAD_SIZE, "", 1},
      {"5\r\r", CHUNK_BAD_SIZE, "", 2},
      {"5;x\n", CHUNK_BAD_SIZE, "", 3},
      {"7fffffffffffffff\r\nab", CHUNK_NEED_MORE, "ab", 20},
      {"8000000000000000\r\n", CHUNK_BAD_SIZE, "", 15},
      {"ffffffffffffffffff\r\n", CHUNK_BAD_SIZE, "", 15},
      {"0\r\nX: 1\n", CHUNK_BAD_FOOTER, "", 7},
      {"0\r\n\n", CHUNK_BAD_FOOTER, "", 3},
      {"0\r\n\rX", CHUNK_BAD_FOOTER, "", 4},
      {"0\r\nX\rY", CHUNK_BAD_FOOTER, "", 5},
      // Blanks after the size are fine up to the line limit.
      {std::string("1").append(kChunkLineLimit, ' ').append("\r\n"), CHUNK_BAD_SIZE, "", kChunkLineLimit},
  };
  for (const Case& c : cases) {
    const Decoded whole = decode(c.input, c.input.size() ? c.input.size() : 1);
    EXPECT_EQ(whole.status, c.status) << c.input;
    EXPECT_EQ(whole.body, c.body) << c.input;
    EXPECT_EQ(whole.used, c.used) << c.input;
    // The small pieces put the cuts inside size lines, between '\r' and '\n', within the data and
    // in the trailer. Status, body and bytes used must equal those of the single feed, so the
    // result cannot depend on how the network split the data.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7)}) {
      EXPECT_TRUE(decode(c.input, piece) == whole) << c.input << " in pieces of " << piece;
    }
  }
}

TEST(FetchTextTest, ChunkedSizeLineSplitAcrossReceives) {
  ChunkDecoder d;
  startChunkDecoder(d);
  std::string body;
  size_t used;
  EXPECT_EQ(feedChunked(d, "1", 1, used, collect, &body), CHUNK_NEED_MORE);
  // The first call saw just "1", which could have been the whole number. The digit must be kept
  // and continued, 1 * 16 + 10 = 26, and the size becomes final at the line break.
  EXPECT_EQ(feedChunked(d, "a\r\n", 3, used, collect, &body), CHUNK_NEED_MORE);
  EXPECT_EQ(d.chunkState, CHUNK_DATA);
  EXPECT_EQ(d.remaining, 0x1A);
}

TEST(FetchTextTest, ChunkedCompleteOnlyAfterTrailerAndStaysComplete) {
  ChunkDecoder d;
  startChunkDecoder(d);
  std::string body;
  size_t used;
  // The zero chunk ends the data but not the message: trailer lines may follow up to a blank line.
  // Reporting the end here would leave that "\r\n" in the stream, in front of the next response.
  EXPECT_EQ(feedChunked(d, "0\r\n", 3, used, collect, &body), CHUNK_NEED_MORE);
  EXPECT_EQ(d.chunkState, CHUNK_TRAILER);
  EXPECT_EQ(feedChunked(d, "\r\n", 2, used, collect, &body), CHUNK_DONE);
  EXPECT_EQ(d.chunkState, CHUNK_COMPLETE);
  // A finished decoder takes nothing more and repeats its result, so extra input is left to the
  // caller.
  EXPECT_EQ(feedChunked(d, "more", 4, used, collect, &body), CHUNK_DONE);
  EXPECT_EQ(used, 0u);
}

int refuse(void*, const char*, size_t) { return 0; }

TEST(FetchTextTest, ChunkedSinkFailureAndInPlace) {
  ChunkDecoder d;
  startChunkDecoder(d);
  size_t used;
  // The 3 bytes used are the size line. The data the sink refused counts neither as used nor in
  // bodyBytes, so the totals describe only what was really delivered.
  EXPECT_EQ(feedChunked(d, "3\r\nabc", 6, used, refuse, nullptr), CHUNK_SINK_FAILED);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(d.bodyBytes, 0);

  startChunkDecoder(d);
  // The input must be a writable array, because the body is moved to the front of the same buffer.
  // Decoded data is shorter than its chunked form, so writing never overtakes reading. The decoder
  // took 22 of the 26 bytes and left "rest".
  char data[] = "3\r\nabc\r\n2;x\r\nde\r\n0\r\n\r\nrest";
  size_t decoded = 0;
  EXPECT_EQ(feedChunkedInPlace(d, data, strlen(data), used, decoded), CHUNK_DONE);
  EXPECT_EQ(std::string(data, decoded), "abcde");
  EXPECT_EQ(strlen(data) - used, 4u);
  EXPECT_EQ(d.bodyBytes, 5);
}

// ---- title ------------------------------------------------------------------------------

// "テスト" in Shift_JIS, EUC-JP and UTF-8, and "表" whose Shift_JIS trail byte is '\\'.
#define TESUTO_SJIS "\x83\x65\x83\x58\x83\x67"
// These are macros so that the preprocessor text joins with neighbouring literals into one string.
// Keeping each literal closed also stops a hex escape from swallowing a following letter, which is
// why the tables write "\x81\x5E" "b.htm" in two pieces.
#define TESUTO_EUC "\xA5\xC6\xA5\xB9\xA5\xC8"
#define TESUTO_UTF8 "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"
#define HYO_SJIS "\x95\x5C"
#define HYO_UTF8 "\xE8\xA1\xA8"

std::string titleName(const std::string& page, CodePage cp = kProgramCodePage, size_t piece = 0) {
  TitleScan scan;
  if (piece == 0) {
    scanTitle(page.data(), page.size(), scan);
  } else {
    // The piecewise form needs start, feed and finish in this order. A true result from the feed
    // means the scan wants no more input, but finishTitleScan still has to run before the name is
    // made.
    startTitleScan(scan);
    for (size_t at = 0; at < page.size(); at += piece)
      if (feedTitleScan(scan, page.data() + at, std::min(piece, page.size() - at))) break;
    finishTitleScan(scan);
  }
  char name[600];
  if (!titleFileName(scan, name, sizeof name, cp)) {
    // A page without a usable title leaves an empty name, so nothing of a rejected title can end
    // up in a path.
    EXPECT_STREQ(name, "") << page;
    return "<none>";
  }
  return name;
}

TEST(FetchTextTest, TitleCharsets) {
  struct Case {
    std::string page;
    const char* sjisName;
    const char* utf8Name;
  } cases[] = {
      {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
       "<title>" TESUTO_SJIS "?" HYO_SJIS "</title></head>",
       TESUTO_SJIS "\x81\x48" HYO_SJIS ".htm", TESUTO_UTF8 "\xEF\xBC\x9F" HYO_UTF8 ".htm"},
      {"<META charset=\"euc-jp\"><TITLE>" TESUTO_EUC " a/b</TITLE>", TESUTO_SJIS " a\x81\x5E" "b.htm",
       TESUTO_UTF8 " a\xEF\xBC\x8F" "b.htm"},
      {"<title>Plain: page</title><meta name=x content=\"charset=utf-8\">", "Plain\x81\x46 page.htm",
       "Plain\xEF\xBC\x9A page.htm"},
      {"<title>First</title><p><title>Second</title>", "Second.htm", "Second.htm"},
      {"<meta charset=iso-8859-1><title>First</title><title>Second</title>", "First.htm", "First.htm"},
      {"<html><body>no title here</body></html>", nullptr, nullptr},
      {"<title></title>", nullptr, nullptr},
      {"<title>a<b</title>", nullptr, nullptr},
      {"<title>line\nbreak</title>", nullptr, nullptr},
      {"<title>a|b</title>", nullptr, nullptr},
      {"<title>unterminated", nullptr, nullptr},
      {"<title>x</tit", nullptr, nullptr},
  };
  // The title is converted from the page's charset to cp and gets ".htm". '?', '/' and ':' become
  // wide forms, while '<', '|' or a line break spoil the title. Without a charset a later title
  // replaces an earlier one, giving "Second.htm"; with the charset declared ahead of the first
  // title, that title is final.
  for (const Case& c : cases) {
    for (CodePage cp : {CODEPAGE_SJIS, CODEPAGE_UTF8}) {
      const char* expected = cp == CODEPAGE_SJIS ? c.sjisName : c.utf8Name;
      EXPECT_EQ(titleName(c.page, cp), expected ? expected : "<none>") << c.page << " cp " << cp;
      EXPECT_EQ(titleName(c.page, cp, 1), titleName(c.page, cp)) << c.page;
    }
  }
}

TEST(FetchTextTest, TitleWindowBoundaries) {
  // A <title> that starts in the last bytes of the first 1024-byte window is kept for the next.
  for (size_t offset : {size_t(1000), size_t(1018), size_t(1020), size_t(1023)}) {
    // At 1000 the whole 19-byte element ends at 1019, inside the first window. At 1018 the tag's
    // closing '>' is already outside, at 1020 four of its bytes are inside, and at 1023 just the
    // '<'. Feeding 1 or 100 bytes at a time must not move these limits.
    const std::string page = std::string(offset, ' ') + "<title>Late</title>";
    EXPECT_EQ(titleName(page), "Late.htm") << offset;
    EXPECT_EQ(titleName(page, kProgramCodePage, 1), "Late.htm") << offset;
    EXPECT_EQ(titleName(page, kProgramCodePage, 100), "Late.htm") << offset;
  }
  // A title that does not fit into one window with its closing tag is lost.
  const std::string huge = std::string("<title>").append(1100, 'x').append("</title>");
  EXPECT_EQ(titleName(huge), "<none>");
  // A long title is cut to the title buffer.
  const std::string longTitle = std::string("<title>").append(400, 'y').append("</title>");
  // The buffer holds kTitleSize - 1 characters and a null. The ".htm" is added after the cut, so a
  // long title does not lose its extension.
  EXPECT_EQ(titleName(longTitle), std::string(kTitleSize - 1, 'y') + ".htm");
}

TEST(FetchTextTest, TitleUnsafeNamesCountAsNone) {
  // A finished title name passes the same name rules as other local names. Adding ".htm" does not
  // help "CON", because under the Windows rules a device name stays one with any extension.
  EXPECT_EQ(titleName("<title>CON</title>"), kWindowsRules ? "<none>" : "CON.htm");
  // Bytes that are not valid in the page's code page.
  EXPECT_EQ(titleName("<meta charset=shift_jis><title>\x83</title>", CODEPAGE_UTF8), "<none>");
  EXPECT_EQ(titleName("<title>\xFF\xFE</title>", CODEPAGE_UTF8), "<none>");
  // EUC-JP bytes that are no JIS X 0208 character give control bytes: no title.
  EXPECT_EQ(titleName("<meta charset=euc-jp><title>\x8E\xB1</title>", CODEPAGE_SJIS), "<none>");
}

// Names a server chose: a redirect target's last segment is taken only when it is a plain
// data file; otherwise the entry keeps the name its own URI gives ("file.bin"). A title
// always ends in ".htm", so a title ending in ".exe" gives a page, not a program.
TEST(FetchTextTest, ServerChosenNames) {
  const struct {
    const char* served;  // a redirect target's last segment, or with title a page title
    // Tells which of the two ways the name arrives. taken is the expected outcome in both.
    bool title;
    bool taken;
  } cases[] = {
      {"libssl-3-x64.dll", false, false}, {"LIBSSL-3-X64.DLL.", false, false}, {"libcrypto-3-x64.dll", false, false},
      {"setup.exe", false, false},        {"Korvane.ini", false, false},       {"korvane.LST", false, false},
      {"a.lnk", false, false},            {"evil.dll ", false, false},         {"run.Ps1", false, false},
      {"desktop.ini. .", false, false},   {"Korvane.exe.manifest", false, false}, {"x.exe?v=2", false, false},
      {"report.pdf", false, true},        {"page.htm", false, true},           {"setup.exe.txt", false, true},
      {"archive.tar.gz", false, true},    {"README", false, true},             {"Free setup.exe", true, true},
      {"Korvane.ini", true, true},
  };
  // Letter case and trailing dots or blanks do not hide a type, so "run.Ps1" and "desktop.ini. ."
  // are turned down. Otherwise the end of the name decides: "setup.exe.txt" is text and is
  // accepted.
  for (const auto& c : cases) {
    if (c.title) {
      // The title rename checks the name the title gives.
      const std::string name = titleName(std::string("<title>") + c.served + "</title>");
      EXPECT_EQ(name, std::string(c.served) + ".htm");
      EXPECT_EQ(mayTakeServerName(name.c_str()), c.taken ? 1 : 0) << name;
      continue;
    }
    // Declared inside the loop because chooseLocalName takes the path as a buffer it may shorten,
    // so each row needs a fresh one.
    char path[] = "get/file.bin";
    const std::string target = std::string("x/") + c.served;
    char name[292], refused[292];
    const int safe = chooseLocalName(path, 1, target.c_str(), name, sizeof name, refused, sizeof refused);
    // The query is no part of the name, so "x.exe?v=2" is compared as "x.exe". Without a '?', find
    // gives npos and substr keeps the whole text.
    const std::string servedName = std::string(c.served).substr(0, std::string(c.served).find('?'));
    EXPECT_EQ(isPlainDataName(servedName.c_str()), c.taken ? 1 : 0) << c.served;
    // Turning down the served name is no failure. The call still succeeds with "file.bin" from the
    // entry's own path and reports the name it passed over in refused.
    EXPECT_EQ(safe, 1) << c.served;
    EXPECT_EQ(std::string(name), c.taken ? servedName : "file.bin") << c.served;
    EXPECT_EQ(std::string(refused), c.taken ? "" : servedName) << c.served;
  }
  // A name the user wrote is the user's choice.
  char path[] = "get/file.bin<tool.exe>";
  char name[292], refused[292];
  // The name in '<>' goes before the redirect target, so "setup.exe" is not considered at all and
  // refused stays empty. The limit on file types applies to names from the server, not to this
  // one.
  EXPECT_EQ(chooseLocalName(path, 1, "x/setup.exe", name, sizeof name, refused, sizeof refused), 1);
  EXPECT_STREQ(name, "tool.exe");
  EXPECT_STREQ(refused, "");
}

// A download is kept beside its final name as ".Get", with ".ETag" and ".err" files: none of
// them may be an own file either.
TEST(FetchTextTest, SideNamesOfOwnFiles) {
  const std::string folder = makeTempFolder("side");
  ASSERT_FALSE(folder.empty());
  // The list of own files is shared by the whole program, so it is emptied before and after.
  // Entries from other tests could change the answers here, and this one could change theirs.
  resetOwnFiles();
  ASSERT_EQ(addOwnFile(pathIn(folder, "list.ETag").c_str()), 1);
  // Nothing named "list" was added. It is still reported, because saving to "list" would create
  // "list.ETag" beside it and overwrite the own file. "lis" shows that whole names are compared
  // and not beginnings.
  EXPECT_EQ(touchesOwnFile(pathIn(folder, "list").c_str()), 1);
  EXPECT_EQ(touchesOwnFile(pathIn(folder, "list.ETag").c_str()), 1);
  EXPECT_EQ(touchesOwnFile(pathIn(folder, "list.txt").c_str()), 0);
  EXPECT_EQ(touchesOwnFile(pathIn(folder, "lis").c_str()), 0);
  resetOwnFiles();
  removeTempFolder(folder);
}

TEST(FetchTextTest, ConvertCodePage) {
  char out[32];
  size_t n = 0;
  // Four two-byte characters become four of three bytes, so 8 bytes in give 12 out. The last one
  // has a backslash as its second byte and must still be read as one character.
  ASSERT_EQ(convertCodePage(CODEPAGE_SJIS, CODEPAGE_UTF8, TESUTO_SJIS HYO_SJIS, 8, out, sizeof out, n), 1);
  EXPECT_STREQ(out, TESUTO_UTF8 HYO_UTF8);
  EXPECT_EQ(n, 12u);
  ASSERT_EQ(convertCodePage(CODEPAGE_UTF8, CODEPAGE_SJIS, TESUTO_UTF8, 9, out, sizeof out, n), 1);
  EXPECT_STREQ(out, TESUTO_SJIS);
  // A lead byte without its second byte is an error, as is a byte that cannot occur in UTF-8.
  // Neither is replaced by a substitute character.
  EXPECT_EQ(convertCodePage(CODEPAGE_SJIS, CODEPAGE_UTF8, "\x83", 1, out, sizeof out, n), 0);
  EXPECT_EQ(convertCodePage(CODEPAGE_UTF8, CODEPAGE_SJIS, "\xFF", 1, out, sizeof out, n), 0);
  // The result would need 9 bytes and a null, but the buffer is given as 5. The call fails with an
  // empty string and length 0, not with the part that fits.
  EXPECT_EQ(convertCodePage(CODEPAGE_SJIS, CODEPAGE_UTF8, TESUTO_SJIS, 6, out, 5, n), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(n, 0u);
}

// ---- ".ETag" file -----------------------------------------------------------------------

TEST(FetchTextTest, EtagFileText) {
  struct Case {
    // A std::string, because one row has a null byte inside the tag. That row passes the length 5,
    // as the constructor would otherwise stop at the null.
    std::string bytes;
    int ok;
    const char* tag;
    uint32_t ignored, weak;
  } cases[] = {
      {"\"abc\"", 1, "\"abc\"", 0, 0},
      {"!\"abc\"", 1, "\"abc\"", 1, 0},
      {"!W/\"abc\"", 1, "W/\"abc\"", 1, 1},
      {"\"abc", 0, "", 0, 0},
      {"!abc\"", 0, "", 1, 0},
      {"\"", 0, "", 0, 0},
      {"W/\"", 0, "", 0, 0},
      {"", 0, "", 0, 0},
      {"\"a\r\nb\"", 0, "", 0, 0},
      {std::string("\"a\0b\"", 5), 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    char tag[kEtagSize];
    uint32_t ignored = 9, weak = 9;
    // A '!' in front marks the tag as one to be ignored, and the mark is not copied into tag. It
    // is reported even when the rest is no tag: "!abc\"" gives 0 with ignored 1. A single
    // quotation mark cannot both open and close a tag.
    EXPECT_EQ(parseEtagFile(c.bytes.data(), c.bytes.size(), tag, sizeof tag, ignored, weak), c.ok) << c.bytes;
    EXPECT_STREQ(tag, c.tag) << c.bytes;
    EXPECT_EQ(ignored, c.ignored) << c.bytes;
    EXPECT_EQ(weak, c.weak) << c.bytes;
  }
  // A 64-byte tag with the '!' mark: 65 bytes, read back whole as a legacy record.
  const std::string tag64 = quoted(62, 't');
  const std::string legacy = "!" + tag64;
  PartialRecord record;
  ASSERT_EQ(parsePartialRecord(legacy.data(), legacy.size(), record), 1);
  EXPECT_EQ(record.legacy, 1u);
  EXPECT_EQ(record.tag, tag64);
  EXPECT_EQ(record.ignored, 1u);
  // The old form holds nothing but a tag, so the other fields have to say "unknown": an empty URI,
  // length -1 and year 0.
  EXPECT_STREQ(record.uri, "");
  EXPECT_EQ(record.length, -1);
  EXPECT_EQ(record.modified.year, 0);
}

PartialRecord makeRecord(const char* uri, const char* tag, uint32_t ignored, uint16_t year, int64_t length) {
  // Starts from all zeros and leaves weak at 0 whatever the tag says. A test that goes on without
  // composing and parsing the record has to set it itself.
  PartialRecord r{};
  snprintf(r.uri, sizeof r.uri, "%s", uri);
  snprintf(r.tag, sizeof r.tag, "%s", tag);
  r.ignored = ignored;
  // Year 0 leaves the date unset, which means it is unknown. The third value is the weekday, kept
  // at 0, so the fields read 6 November, 08:49:37.
  if (year) r.modified = SystemTime{year, 11, 0, 6, 8, 49, 37, 0};
  r.length = length;
  return r;
}

TEST(FetchTextTest, PartialRecordText) {
  const PartialRecord full = makeRecord("http://h:80/a b?x", "W/\"v1\"", 1, 1994, 4000000);
  char text[kRecordMaxBytes];
  const size_t size = composePartialRecord(full, text, sizeof text);
  EXPECT_EQ(std::string(text, size),
            "Korvane partial 1\nURI http://h:80/a b?x\nETag !W/\"v1\"\nModified 1994-11-06 08:49:37\nLength 4000000\n");
  PartialRecord back;
  ASSERT_EQ(parsePartialRecord(text, size, back), 1);
  EXPECT_EQ(back.legacy, 0u);
  EXPECT_STREQ(back.uri, full.uri);
  EXPECT_STREQ(back.tag, full.tag);
  EXPECT_EQ(back.ignored, 1u);
  // weak was never set in full and has no line in the text. The parser derives it from the "W/" at
  // the start of the tag.
  EXPECT_EQ(back.weak, 1u);
  EXPECT_EQ(back.modified.year, 1994);
  EXPECT_EQ(back.modified.second, 37);
  EXPECT_EQ(back.length, 4000000);
  // Only the URI is needed; the rest is left out when unknown.
  const PartialRecord bare = makeRecord("http://h:80/", "", 0, 0, -1);
  EXPECT_EQ(std::string(text, composePartialRecord(bare, text, sizeof text)), "Korvane partial 1\nURI http://h:80/\n");
  // No record without a URI, with a line break in it, or with a tag that is none.
  EXPECT_EQ(composePartialRecord(makeRecord("", "\"t\"", 0, 0, 1), text, sizeof text), 0u);
  // A line break inside the URI would make the rest of it a line of the record. Such a URI is
  // turned down when writing, as the reader could not tell the difference.
  EXPECT_EQ(composePartialRecord(makeRecord("http://h:80/a\r\nX: y", "", 0, 0, 1), text, sizeof text), 0u);
  EXPECT_EQ(composePartialRecord(makeRecord("http://h:80/", "abc", 0, 0, 1), text, sizeof text), 0u);

  struct Case {
    std::string bytes;
    int ok;
    uint32_t legacy;
    const char* uri;
    const char* tag;
    int64_t length;
  } cases[] = {
      {"Korvane partial 1\nURI u\n", 1, 0, "u", "", -1},
      {"Korvane partial 1\nURI u\nRanges 0-5\nLength 7\n", 1, 0, "u", "", 7},  // unknown keys are skipped
      {"Korvane partial 1\nETag \"t\"\n", 0, 0, "", "", -1},                   // no URI
      {"Korvane partial 1\nURI u\nLength 7", 0, 0, "", "", -1},                // cut short
      {"Korvane partial 1\nURI u\nLength 7x\n", 0, 0, "", "", -1},
      {"Korvane partial 1\nURI u\nLength 9223372036854775808\n", 0, 0, "", "", -1},
      {"Korvane partial 1\nURI u\nModified 1994-11-06\n", 0, 0, "", "", -1},
      {"Korvane partial 1\nURI u\nETag abc\n", 0, 0, "", "", -1},
      {"Korvane partial 1\r\nURI u\r\n", 0, 0, "", "", -1},
      {"Korvane partial 2\nURI u\n", 0, 0, "", "", -1},  // a later version is not guessed at
      {"\"old\"", 1, 1, "", "\"old\"", -1},              // an earlier version's file
      {"", 0, 0, "", "", -1},
  };
  // Each line must end in '\n'. "Length 7" without one could be the start of a longer number in a
  // file cut short, so the whole record is refused. A known key with a bad value also spoils the
  // record, while an unknown key is passed over. The expected values show that a refused record
  // leaves its fields empty and the length at -1.
  for (const Case& c : cases) {
    PartialRecord r;
    EXPECT_EQ(parsePartialRecord(c.bytes.data(), c.bytes.size(), r), c.ok) << c.bytes;
    EXPECT_EQ(r.legacy, c.legacy) << c.bytes;
    EXPECT_STREQ(r.uri, c.uri) << c.bytes;
    EXPECT_STREQ(r.tag, c.tag) << c.bytes;
    EXPECT_EQ(r.length, c.length) << c.bytes;
  }
}

// A partial fetched in ranges: the second version, which a reader of the first takes for no
// record, with its ranges in order; ranges that overlap, leave their length or claim more
// than they hold make no record.
TEST(FetchTextTest, PartialRecordWithRanges) {
  PartialRecord full = makeRecord("http://h:80/big", "\"v1\"", 0, 1994, 4000000);
  full.rangeCount = 2;
  // The values are start, end and bytes done. end is the first byte after the range, so 2000000
  // can end one range and start the next without an overlap. Having ranges is what makes the text
  // begin with version 2.
  full.ranges[0] = RecordRange{0, 2000000, 65536};
  full.ranges[1] = RecordRange{2000000, 4000000, 0};
  char text[kRecordMaxBytes];
  const size_t size = composePartialRecord(full, text, sizeof text);
  EXPECT_EQ(std::string(text, size),
            "Korvane partial 2\nURI http://h:80/big\nETag \"v1\"\nModified 1994-11-06 08:49:37\nLength 4000000\n"
            "Range 0 2000000 65536\nRange 2000000 4000000 0\n");
  PartialRecord back;
  ASSERT_EQ(parsePartialRecord(text, size, back), 1);
  ASSERT_EQ(back.rangeCount, 2u);
  EXPECT_EQ(back.ranges[0].done, 65536);
  EXPECT_EQ(back.ranges[1].start, 2000000);
  EXPECT_EQ(back.ranges[1].end, 4000000);
  full.ranges[0].done = 2000001;  // more than the range holds
  EXPECT_EQ(composePartialRecord(full, text, sizeof text), 0u);
  // The earlier error is undone first, so that the length set on the next line is the sole reason
  // for the refusal that follows.
  full.ranges[0].done = 0;
  full.length = -1;  // ranges without a length
  EXPECT_EQ(composePartialRecord(full, text, sizeof text), 0u);

  // Each row adds range lines to a record of 100 bytes. "Range 0 50 50" is a finished half and
  // "Range 50 100 7" a half with 7 of its 50 bytes.
  const std::string head = "Korvane partial 2\nURI u\nLength 100\n";
  struct Case {
    std::string bytes;
    int ok;
    uint32_t ranges;
  } cases[] = {
      {head + "Range 0 50 50\nRange 50 100 7\n", 1, 2},
      {head + "Range 0 60 50\nRange 50 100 7\n", 0, 0},   // overlapping
      {head + "Range 50 100 7\nRange 0 50 50\n", 0, 0},   // out of order
      {head + "Range 0 101 0\n", 0, 0},                    // beyond the length
      {head + "Range 0 50 51\n", 0, 0},                    // more done than the range holds
      {head + "Range 0 50\n", 0, 0},                       // no done count
      {head + "Range 50 50 0\n", 0, 0},                    // empty
      {"Korvane partial 2\nURI u\nRange 0 50 0\n", 0, 0},  // no length
      {"Korvane partial 1\nURI u\nLength 100\nRange 0 50 50\n", 1, 0},  // the first version has no ranges
  };
  for (const Case& c : cases) {
    PartialRecord r;
    EXPECT_EQ(parsePartialRecord(c.bytes.data(), c.bytes.size(), r), c.ok) << c.bytes;
    EXPECT_EQ(r.rangeCount, c.ranges) << c.bytes;
  }
}

TEST(FetchTextTest, PartialRecordLoadAndSave) {
  const std::string folder = makeTempFolder("etag");
  ASSERT_FALSE(folder.empty());
  const std::string path = pathIn(folder, "fetch_text_test.ETag");
  PartialRecord record;
  // A file that cannot be opened has a status of its own, apart from one whose content is no
  // record.
  EXPECT_EQ(loadPartialRecord(path.c_str(), record), ETAG_FILE_UNOPENED);
  ASSERT_EQ(savePartialRecord(path.c_str(), makeRecord("http://h:80/f", "\"v1\"", 0, 2001, 10)), ETAG_FILE_OK);
  // Saving over an existing record replaces it. The load that follows must see the values of this
  // call in each field, with nothing left of "v1".
  ASSERT_EQ(savePartialRecord(path.c_str(), makeRecord("http://h:80/f", "\"v2\"", 1, 2002, 20)), ETAG_FILE_OK);
  EXPECT_EQ(loadPartialRecord(path.c_str(), record), ETAG_FILE_OK);
  EXPECT_STREQ(record.tag, "\"v2\"");
  EXPECT_EQ(record.ignored, 1u);
  EXPECT_EQ(record.modified.year, 2002);
  EXPECT_EQ(record.length, 20);
  // Replaced whole: nothing but the record is left in the folder.
  size_t names = 0;
  // The listing would also show a leftover temporary file from saving, which must not stay beside
  // the user's downloads.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string(), "fetch_text_test.ETag");
    ++names;
  }
  EXPECT_EQ(names, 1u);
  FILE* f = openFile(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("garbage", f);
  fclose(f);
  EXPECT_EQ(loadPartialRecord(path.c_str(), record), ETAG_FILE_INVALID);
  // record still held "v2" from the load above. A failed load has to clear it, so a caller cannot
  // go on with a tag that belongs to older content.
  EXPECT_STREQ(record.tag, "");
  removeTempFolder(folder);
}

TEST(FetchTextTest, WhatAPartialFileIsToAnAttempt) {
  const char* uri = "http://h:80/f";
  struct Case {
    const char* name;
    // How loading the record went. It is judged before the record itself: the first three rows
    // carry a perfectly good record and still count as having none or a bad one.
    int status;
    PartialRecord record;
    int verdict;
  } cases[] = {
      {"NoRecordFile", kNoRecordFile, makeRecord(uri, "\"t\"", 0, 1994, 5), PARTIAL_NO_RECORD},
      {"Unreadable", ETAG_FILE_INVALID, makeRecord(uri, "\"t\"", 0, 1994, 5), PARTIAL_BAD_RECORD},
      {"Unopened", ETAG_FILE_UNOPENED, makeRecord(uri, "\"t\"", 0, 1994, 5), PARTIAL_BAD_RECORD},
      {"StrongTag", ETAG_FILE_OK, makeRecord(uri, "\"t\"", 0, 0, -1), PARTIAL_CONTINUE},
      {"DateAlone", ETAG_FILE_OK, makeRecord(uri, "", 0, 1994, -1), PARTIAL_CONTINUE},
      {"MarkedTagAndDate", ETAG_FILE_OK, makeRecord(uri, "\"t\"", 1, 1994, -1), PARTIAL_CONTINUE},
      {"WeakTagAndDate", ETAG_FILE_OK, makeRecord(uri, "W/\"t\"", 0, 1994, -1), PARTIAL_CONTINUE},
      {"MarkedTagAlone", ETAG_FILE_OK, makeRecord(uri, "\"t\"", 1, 0, -1), PARTIAL_UNCHECKABLE},
      {"WeakTagAlone", ETAG_FILE_OK, makeRecord(uri, "W/\"t\"", 0, 0, -1), PARTIAL_UNCHECKABLE},
      {"NeitherTagNorDate", ETAG_FILE_OK, makeRecord(uri, "", 0, 0, 5), PARTIAL_UNCHECKABLE},
      {"OtherUri", ETAG_FILE_OK, makeRecord("http://h:80/g", "\"t\"", 0, 1994, 5), PARTIAL_OTHER_URI},
      {"OtherPort", ETAG_FILE_OK, makeRecord("http://h:81/f", "\"t\"", 0, 1994, 5), PARTIAL_OTHER_URI},
  };
  // With a record for the same URI, continuing needs something the server can check: a strong tag
  // without the ignore mark, or a date. A weak or marked tag does not count but does no harm
  // beside a date. A length alone is not enough, since changed content can have the same size. The
  // URI is compared with its port.
  for (Case& c : cases) {
    // makeRecord leaves weak at 0, so it is set here from the tag's first character, as the parser
    // would do.
    if (c.record.tag[0] == 'W') c.record.weak = 1;
    EXPECT_EQ(judgePartial(c.status, c.record, uri), c.verdict) << c.name;
  }
  // An earlier version's file names no URI: only a strong tag the server checks continues it.
  struct Legacy {
    const char* bytes;
    int verdict;
  } legacies[] = {{"\"t\"", PARTIAL_CONTINUE},
                  {"!\"t\"", PARTIAL_UNCHECKABLE},
                  {"W/\"t\"", PARTIAL_UNCHECKABLE},
                  {"t", PARTIAL_BAD_RECORD}};
  for (const Legacy& l : legacies) {
    PartialRecord r;
    // Goes through the parser to get the legacy flag and the empty URI as from a real file, and
    // turns its result into the status a load would give. The missing URI is then not taken for
    // another URI.
    const int status = parsePartialRecord(l.bytes, strlen(l.bytes), r) ? ETAG_FILE_OK : ETAG_FILE_INVALID;
    EXPECT_EQ(judgePartial(status, r, uri), l.verdict) << l.bytes;
  }
}

TEST(FetchTextTest, PartialAnswerAgainstItsRecord) {
  // Year 0 means that no date is known, which leaves the date out of the comparison.
  const SystemTime none{};
  const SystemTime day6{1994, 11, 0, 6, 8, 49, 37, 0};
  const SystemTime day6Weekday{1994, 11, 4, 6, 8, 49, 37, 0};  // the day of the week does not count
  const SystemTime day5{1994, 11, 0, 5, 8, 49, 37, 0};
  const SystemTime secondLater{1994, 11, 0, 6, 8, 49, 38, 0};
  struct Case {
    const char* name;
    const char* answerTag;
    const char* recordTag;
    SystemTime answerDate, recordDate;
    // rangeFirst is where the answer starts, and size is how many bytes are already held. With -1,
    // rangeFirst means there was no Content-Range, while the total and the recorded length are
    // merely unknown.
    int64_t rangeFirst, size, rangeTotal, recordLength;
    int verdict;
  } cases[] = {
      {"Fits", "\"t\"", "\"t\"", day6, day6Weekday, 5, 5, 10, 10, ANSWER_FITS},
      {"NoTagInTheAnswer", "", "\"t\"", none, day6, 5, 5, 10, 10, ANSWER_FITS},
      {"NoDateInTheRecord", "\"t\"", "\"t\"", day6, none, 5, 5, 10, 10, ANSWER_FITS},
      {"UnknownTotal", "\"t\"", "\"t\"", none, none, 5, 5, -1, 10, ANSWER_FITS},
      {"UnknownRecordedLength", "", "", day6, day6, 5, 5, 10, -1, ANSWER_FITS},
      {"OtherTag", "\"u\"", "\"t\"", day6, day6, 5, 5, 10, 10, ANSWER_OTHER_TAG},
      {"TagWhereTheRecordHasNone", "\"u\"", "", day6, day6, 5, 5, 10, 10, ANSWER_OTHER_TAG},
      {"WeakAgainstStrong", "W/\"t\"", "\"t\"", day6, day6, 5, 5, 10, 10, ANSWER_OTHER_TAG},
      {"OlderDate", "", "", day5, day6, 5, 5, 10, 10, ANSWER_OTHER_DATE},
      {"ASecondLater", "", "", secondLater, day6, 5, 5, 10, 10, ANSWER_OTHER_DATE},
      {"FromTheStart", "\"t\"", "\"t\"", day6, day6, 0, 5, 10, 10, ANSWER_OTHER_OFFSET},
      {"BeyondTheEnd", "\"t\"", "\"t\"", day6, day6, 6, 5, 10, 10, ANSWER_OTHER_OFFSET},
      {"NoContentRange", "\"t\"", "\"t\"", day6, day6, -1, 5, -1, 10, ANSWER_OTHER_OFFSET},
      {"OtherTotal", "\"t\"", "\"t\"", day6, day6, 5, 5, 11, 10, ANSWER_OTHER_LENGTH},
  };
  // Each refused row breaks one rule. A tag in the answer must equal the recorded one as text, so
  // a weak and a strong form differ, and it counts as different when the record has none. Dates
  // are compared when both are known, and an older one is as wrong as a newer one. With 5 bytes
  // held the answer must start at 5: from 0 it would repeat data, from 6 it would leave a hole.
  // Totals are compared when both are known.
  for (const Case& c : cases)
    EXPECT_EQ(judgePartialAnswer(c.answerTag, c.recordTag, c.answerDate, c.recordDate, c.rangeFirst, c.size,
                                 c.rangeTotal, c.recordLength),
              c.verdict)
        << c.name;
}

}  // namespace
