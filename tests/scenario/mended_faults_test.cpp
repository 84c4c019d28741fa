// Scenarios of the safe forms: local names never leave their folder, a 206 must continue the
// partial file, interim heads are skipped, unsafe texts never reach a request head, server
// cookies stay bounded, and unattended questions answer themselves.
#include "scenario/fetch_scenario.h"

#include <algorithm>

#include "config/fetch_options.h"
#include "fetch/local_name.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "text/text.h"
#include "urilist/uri_list.h"
#include "urilist/fetch_result.h"

namespace {

class MendedFault : public FetchScenario {};

struct UnsafeNameCase {
  const char* name;
  const char* path;      // of the entry, behind the server
  const char* location;  // a redirect the entry gets first ('@' stands for the server), or null
  uint32_t mirror;
  bool windowsOnly;      // unsafe only under the Windows naming rules
  const char* logged;    // the name in "Unsafe local name %s !"
};

class UnsafeLocalName : public FetchScenario, public testing::WithParamInterface<UnsafeNameCase> {};

TEST_P(UnsafeLocalName, IsRefusedWithoutAnotherAttempt) {
  const UnsafeNameCase& c = GetParam();
  if (c.windowsOnly && !(platformNameRules() & NAME_RULES_WINDOWS)) GTEST_SKIP() << "a valid name here";
  fetchOptions.mirrorFolders = c.mirror;
  if (c.location) {
    std::string location = c.location;
    if (size_t at = location.find('@'); at != std::string::npos) location.replace(at, 1, url(""));
    server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: " + location}, "")));
  }
  server.setRepeatScript(ServerScript().respond(okResponse("x")));
  addEntry(url(c.path));
  runFetch();
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_TRUE(logHas(std::string("Unsafe local name ") + c.logged + " !"));
  // One attempt only: the connection is made, no request goes out on it.
  const int connections = c.location ? 2 : 1;
  EXPECT_TRUE(server.waitForConnections(connections, 5000));
  EXPECT_EQ(server.connectionCount(), connections);
  EXPECT_EQ(server.requestCount(), connections - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeLocalName,
    testing::Values(UnsafeNameCase{"DotDot", "/..", nullptr, 0, false, ".."},
                    UnsafeNameCase{"AlternativeDotDot", "/x<..>", nullptr, 0, false, ".."},
                    UnsafeNameCase{"AlternativeWithBackslash", "/x<a\\b.txt>", nullptr, 0, false, "a\\b.txt"},
                    UnsafeNameCase{"RedirectToADotName", "/a.txt", "/.profile", 0, false, ".profile"},
                    UnsafeNameCase{"RedirectToDotDot", "/a.txt", "@/x/..", 0, false, ".."},
                    UnsafeNameCase{"MirrorDotDotSegment", "/a/../b.txt", nullptr, 1, false, ".."},
                    UnsafeNameCase{"MirrorDotDotInTheQuery", "/a?x=/../b.txt", nullptr, 1, false, ".."},
                    UnsafeNameCase{"DeviceName", "/x<nul.txt>", nullptr, 0, true, "nul.txt"},
                    UnsafeNameCase{"Colon", "/x<a:b>", nullptr, 0, true, "a:b"},
                    UnsafeNameCase{"FinalDot", "/x<name.>", nullptr, 0, true, "name."}),
    [](const testing::TestParamInfo<UnsafeNameCase>& info) { return std::string(info.param.name); });

// A name that names no file after all is a page to be named by its title.
TEST_F(MendedFault, RedirectToAFolderSavesAnUnknownTitle) {
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: /dir/"}, "")));
  server.addConnection(ServerScript().respond(okResponse("<p>no title</p>")));
  addEntry(url("/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "KorvaneUnknownTitle000"), "<p>no title</p>");
}

TEST_F(MendedFault, QueryOnlyNameIsAnUnknownTitle) {
  server.addConnection(ServerScript().respond(okResponse("<title>Found</title>")));
  addEntry(url("/?page=1"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "Found.htm"), "<title>Found</title>");
}

struct LongPathCase {
  const char* name;
  size_t length;
  int32_t result;
};

class LongLocalPath : public FetchScenario, public testing::WithParamInterface<LongPathCase> {};

// The local path is at most 291 bytes; a longer one is refused whole, never cut.
TEST_P(LongLocalPath, IsRefusedBeyond291Bytes) {
  // The length goes into a deep save folder, so the file name itself stays at 100 bytes,
  // well inside what a file system takes for one name, whatever the test folder's length.
  const std::string base = (folder / "save").string() + kPathSeparatorText;
  const std::string saveFolder = base + std::string(GetParam().length - base.size() - 1 - 100, 'd');
  const std::string prefix = saveFolder + kPathSeparatorText;
  const std::string name = std::string(GetParam().length - prefix.size() - 4, 'n') + ".bin";
  server.setRepeatScript(ServerScript().respond(okResponse("x")));
  addEntry(url("/" + name), "", saveFolder);
  runFetch();
  EXPECT_EQ(result(0), GetParam().result);
  EXPECT_EQ(exists(std::filesystem::path(saveFolder) / name), GetParam().result == Done);
  if (GetParam().result != Done) {
    EXPECT_TRUE(logHas("Unsafe local name " + prefix));
    EXPECT_TRUE(!exists(saveFolder) || std::filesystem::is_empty(saveFolder));
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongLocalPath,
                         testing::Values(LongPathCase{"Longest", 291, Done}, LongPathCase{"OneTooLong", 292, SaveFailed}),
                         [](const testing::TestParamInfo<LongPathCase>& info) { return std::string(info.param.name); });

TEST_F(MendedFault, InterimHeadsAreSkipped) {
  server.addConnection(ServerScript().expectRequest().send(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" + okResponse("final")));
  addEntry(url("/i.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(httpStatus(0), 200);
  EXPECT_EQ(readFile(folder / "i.txt"), "final");
}

TEST_F(MendedFault, RequestTargetBytesArePercentEncoded) {
  server.addConnection(ServerScript().respond(okResponse("x")));
  addEntry(url("/a b/c\xc3\xbc.txt"));
  runFetch();
  EXPECT_EQ(server.request(0).substr(0, 29), "GET /a%20b/c%C3%BC.txt HTTP/1");
  EXPECT_EQ(result(0), Done);
}

struct LineBreakCase {
  const char* name;
  void (*set)();
  const char* field;
};

class LineBreak : public FetchScenario, public testing::WithParamInterface<LineBreakCase> {};

TEST_P(LineBreak, NeverReachesTheHead) {
  GetParam().set();
  addEntry(url("/x.txt"), "http://ref.example/\r\nX-Evil: 1");
  if (std::string(GetParam().field) != "Referer") {
    UriEntry* entries = lock(uriList);
    ASSERT_NE(entries, nullptr);
    entries[0].referer[0] = '\0';
    unlock(uriList);
  }
  runFetch();
  EXPECT_EQ(result(0), OtherError);
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_TRUE(logHas(std::string("Refused control character in ") + GetParam().field + " !"));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LineBreak,
    testing::Values(LineBreakCase{"UserAgent", [] { copyText(fetchOptions.userAgent, "agent\r\nX-Evil: 1"); },
                                  "User-Agent"},
                    LineBreakCase{"Cookie", [] { copyText(fetchOptions.cookie, "a=1\nX-Evil: 1"); }, "Cookie"},
                    LineBreakCase{"Referer", [] {}, "Referer"}),
    [](const testing::TestParamInfo<LineBreakCase>& info) { return std::string(info.param.name); });

// Whatever servers set, the Cookie header stays within its 4096 bytes and holds no control
// byte; later cookies that do not fit are left out whole.
TEST_F(MendedFault, ServerCookiesStayBounded) {
  std::vector<std::string> headers = {"Set-Cookie: bad=a\x01z"};
  for (int i = 0; i < 8; ++i) headers.push_back("Set-Cookie: big" + std::to_string(i) + "=" + std::string(1000, 'v'));
  for (int i = 0; i < 80; ++i) headers.push_back("Set-Cookie: n" + std::to_string(i) + "=1");
  server.addConnection(ServerScript().respond(okResponse("1", headers)).respond(okResponse("2")));
  addEntry(url("/1"));
  addEntry(url("/2"));
  runFetch();
  EXPECT_EQ(result(1), Done);
  const std::string request = server.request(1);
  const size_t from = request.find("\r\nCookie: ") + 10;
  ASSERT_NE(from, std::string::npos + 10);
  const std::string cookies = request.substr(from, request.find("\r\n", from) - from);
  EXPECT_LT(cookies.size(), 4096u);
  EXPECT_EQ(cookies.find("bad="), std::string::npos);
  EXPECT_NE(cookies.find("big0="), std::string::npos);
  EXPECT_LE(std::count(cookies.begin(), cookies.end(), '='), 64);
  EXPECT_TRUE(logHas("Ignore cookie bad="));
}

// The requests and responses go out and come in whole; their log lines keep the header and
// cookie names only, whatever carries the credential: the cookie option, the header file
// (its lines ending in LF alone), a server's Set-Cookie, and the cookie sent back.
TEST_F(MendedFault, CredentialValuesStayOutOfTheLog) {
  copyText(fetchOptions.cookie, "sid=secret1; lang=ja");
  writeFile(folder / "extra.txt", "Authorization: Basic c2VjcmV0Mg==\nProxy-Authorization: secret3\n");
  copyText(fetchOptions.headerFile, "extra.txt");
  server.addConnection(ServerScript()
                           .respond(okResponse("x", {"Set-Cookie: token=secret4; Path=/", "Set-Cookie: s=x; Secure"}))
                           .respond(okResponse("y")));
  addEntry(url("/c.txt"));
  addEntry(url("/d.txt"));
  runFetch();
  ASSERT_EQ(result(1), Done);
  EXPECT_NE(server.request(0).find("\r\nCookie: sid=secret1; lang=ja\r\n"), std::string::npos);
  EXPECT_NE(server.request(0).find("Authorization: Basic c2VjcmV0Mg==\nProxy-Authorization: secret3\n"),
            std::string::npos);
  // The server's cookie goes back; its Secure one was set over plain http and is ignored.
  EXPECT_NE(server.request(1).find("\r\nCookie: sid=secret1; lang=ja; token=secret4\r\n"), std::string::npos);
  EXPECT_TRUE(logHas("Ignore cookie s=*; Secure !"));
  for (const char* secret : {"secret1", "c2VjcmV0Mg", "secret3", "secret4"}) EXPECT_FALSE(logHas(secret)) << secret;
  EXPECT_TRUE(logHas("..Cookie: sid=*******; lang=**..User-Agent:"));
  EXPECT_TRUE(logHas("Authorization: Basic ************\r\nProxy-Authorization: *******\r\n"));
  EXPECT_TRUE(logHas("Set-Cookie: token=*******; Path=/.."));
  EXPECT_TRUE(logHas("Accept cookie token=*******; Path=/."));
  EXPECT_TRUE(logHas("..Cookie: sid=*******; lang=**; token=*******.."));
}

TEST_F(MendedFault, UnattendedEntityTagQuestionClosesItselfWithNo) {
  fetchOptions.unattended = 1;
  frontRecord().answer = 7;  // what the box gives when its time runs out
  writeFile(folder / "q.bin.Get", "hello");
  writeFile(folder / "q.bin.ETag", "\"old\"");
  server.addConnection(ServerScript().respond(okResponse("brand new", {"ETag: \"new\""})));
  addEntry(url("/q.bin"));
  runFetch();
  ASSERT_EQ(frontRecord().boxTimeouts.size(), 1u);
  EXPECT_EQ(frontRecord().boxTimeouts[0], 10000u);
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "q.bin"), "brand new");
  EXPECT_FALSE(exists(folder / "q.bin.Get"));
}

}  // namespace
