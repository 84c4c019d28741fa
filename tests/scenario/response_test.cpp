// Scenarios of the response head: what each status makes of the entry, cookies, the two date
// forms, entity tags, redirects, and heads that cannot be read.
#include "scenario/fetch_scenario.h"

#include "config/fetch_options.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

// Feeds entries scripted response heads and checks the result, the number of connections, the log
// and the files left behind. Scripts given to addConnection() serve the first connections in
// order, and the one given to setRepeatScript() serves those after them, so a surplus attempt is
// answered and counted. Most suites are tables: a row holds the head, or the part of it that
// varies, and the outcome, and one test body runs the row. Where a test must show that something
// costs no attempt, retryCount is 1, so a single further attempt is not available.
class ResponseScenario : public FetchScenario {};

// Takes any row type with a name member. Test names are built from it, so within a table names
// must be unique and made of letters and digits.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// For both files null and "" differ: null means that the file must not exist, "" that it must
// exist and be empty.
struct StatusCase {
  const char* name;
  const char* statusLine;
  int32_t result;
  int attempts;         // connections made (each attempt opens one)
  const char* file;     // content of s.htm, or null when there is none
  const char* errFile;  // content of s.htm.err, or null
};

class StatusDecision : public FetchScenario, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusDecision, ResultAttemptsAndFiles) {
  const StatusCase& c = GetParam();
  // The same answer goes to every connection, so the connection count shows how many attempts the
  // status allowed. The body is the same for all statuses, which leaves the status line as the
  // only cause of a difference.
  server.setRepeatScript(ServerScript().respond(responseWithBody(c.statusLine, {}, "body")));
  addEntry(url("/s.htm"));
  runFetch();
  EXPECT_EQ(result(0), c.result);
  EXPECT_EQ(server.connectionCount(), c.attempts);
  // Existence is compared first, in both directions, so a file that should not be there fails as
  // well as a missing one.
  EXPECT_EQ(exists(folder / "s.htm"), c.file != nullptr);
  if (c.file) {
    EXPECT_EQ(readFile(folder / "s.htm"), c.file);
  }
  EXPECT_EQ(exists(folder / "s.htm.err"), c.errFile != nullptr);
  if (c.errFile) {
    EXPECT_EQ(readFile(folder / "s.htm.err"), c.errFile);
  }
}

// The protocol name is accepted in lower case. A 204 gives an empty file although the script sends
// a body. Refusals put the body into s.htm.err and leave no s.htm; 404 and 500 end the entry at
// once, while 412 uses all three attempts, and its .err file still holds the body just once.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusDecision,
    testing::Values(StatusCase{"Ok", "HTTP/1.1 200 OK", Done, 1, "body", nullptr},
                    StatusCase{"Http10AnyCase", "http/1.0 200 OK", Done, 1, "body", nullptr},
                    StatusCase{"NoContent", "HTTP/1.1 204 No Content", Done, 1, "", nullptr},
                    // A 304 that answers no condition: nothing kept, every attempt used.
                    StatusCase{"NotModifiedUnasked", "HTTP/1.1 304 Not Modified", -1, 3, nullptr, nullptr},
                    StatusCase{"NotFound", "HTTP/1.1 404 Not Found", Refused, 1, nullptr, "body"},
                    StatusCase{"ServerError", "HTTP/1.1 500 Internal Server Error", Refused, 1, nullptr, "body"},
                    // 412 without a partial file: refused, but the attempts go on.
                    StatusCase{"PreconditionFailed", "HTTP/1.1 412 Precondition Failed", Refused, 3, nullptr, "body"}),
    caseName<StatusCase>);

// The version is taken from the status line, not from the request, which by default is HTTP/1.1.
// In the second log line each carriage return and line feed is shown as a dot, so a line end reads
// "..".
TEST_F(ResponseScenario, StatusLineIsLoggedWithItsVersion) {
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.0 200 OK", {}, "x")));
  addEntry(url("/v.htm"));
  runFetch();
  EXPECT_TRUE(logHas("Received response header from 127.0.0.1, HTTP version 1.0, response code 200."));
  EXPECT_TRUE(logHas("Response {HTTP/1.0 200 OK..Content-Length: 1..}"));
}

// The example of the cookie rules, then where cookies go: back to the setting host only, one
// value per name; the /cookie: text to every host.
TEST_F(ResponseScenario, CookiesOfTheExampleGoBackToTheirHostOnly) {
  copyText(fetchOptions.cookie, "c=3");
  HttpTestServer& other = otherServer();
  // All three requests use this one connection in turn, so each shows the cookies gathered from
  // the answers before it. Of the first answer only "a=1" and "b=2" count: the text from the
  // semicolon on is dropped and the spaces around name and value are trimmed.
  server.addConnection(ServerScript()
                           .respond(okResponse("1", {"Set-Cookie: a=1; path=/", "Set-Cookie:  b = 2 ;x"}))
                           .respond(okResponse("2", {"Set-Cookie: a=9"}))
                           .respond(okResponse("3")));
  other.addConnection(ServerScript().respond(okResponse("4")));
  for (const char* name : {"/1", "/2", "/3"}) addEntry(url(name));
  addEntry(other.url("/4"));
  runFetch();
  ASSERT_EQ(server.requestCount(), 3);
  EXPECT_NE(server.request(0).find("\r\nCookie: c=3\r\n"), std::string::npos);
  EXPECT_NE(server.request(1).find("\r\nCookie: c=3; a=1; b=2\r\n"), std::string::npos);
  // The new value of a takes the place of the old one, so the order stays c, a, b and a appears
  // once.
  EXPECT_NE(server.request(2).find("\r\nCookie: c=3; a=9; b=2\r\n"), std::string::npos);
  EXPECT_NE(other.request(0).find("\r\nCookie: c=3\r\n"), std::string::npos);
  // Logged with the values masked.
  EXPECT_TRUE(logHas("Accept cookie a=*; path=/."));
  // Masking replaces only the cookie's own value. The spaces around it and the text after the
  // semicolon are logged as received.
  EXPECT_TRUE(logHas("Accept cookie b = * ;x."));
}

// The expected time is given in parts and turned into a file time by the test, so no row depends
// on the text form it is checking.
struct DateCase {
  const char* name;
  const char* lastModified;
  uint16_t year, month, day, hour, minute, second;  // year 0: no usable date
};

class LastModified : public FetchScenario, public testing::WithParamInterface<DateCase> {};

TEST_P(LastModified, GivesTheFileItsTime) {
  const DateCase& c = GetParam();
  server.addConnection(ServerScript().respond(okResponse("x", {std::string("Last-Modified: ") + c.lastModified})));
  addEntry(url("/d.txt"));
  runFetch();
  // A date that cannot be used does not fail the download; the entry is Done in every row.
  EXPECT_EQ(result(0), Done);
  if (c.year) {
    EXPECT_EQ(fileTimeOfFile(folder / "d.txt"),
              fileTimeValue(fileTimeOf(c.year, c.month, c.day, c.hour, c.minute, c.second)));
  } else {
    // The saved file has some time in any case, so the absence of the log line is what shows that
    // the date was ignored.
    EXPECT_FALSE(logHas("Modify file time"));
  }
}

// The two forms read are the one with spaces and the one with dashes and a two-digit year, both
// with a comma after the weekday. June and July differ only in their third letter, so a month
// matched on fewer letters would confuse them. Without the comma, or with an unknown month, the
// date is not used.
INSTANTIATE_TEST_SUITE_P(
    Forms, LastModified,
    testing::Values(DateCase{"Rfc1123", "Sun, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
                    DateCase{"Rfc850", "Sunday, 06-Nov-94 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
                    DateCase{"June", "Wed, 20 Jun 2001 10:20:30 GMT", 2001, 6, 20, 10, 20, 30},
                    DateCase{"July", "Tuesday, 15-Jul-03 01:02:03 GMT", 1903, 7, 15, 1, 2, 3},
                    DateCase{"April", "Fri, 01 Apr 2022 00:00:00 GMT", 2022, 4, 1, 0, 0, 0},
                    DateCase{"AsctimeHasNoComma", "Sun Nov  6 08:49:37 1994", 0, 0, 0, 0, 0, 0},
                    DateCase{"UnknownMonth", "Sun, 06 Xyz 1994 08:49:37 GMT", 0, 0, 0, 0, 0, 0}),
    caseName<DateCase>);

// Rows without a log line do not check the log. The tag is a std::string because one of them is
// built at run time.
struct TagCase {
  const char* name;
  std::string etag;
  const char* tagFile;  // the ".ETag" file kept beside the cut-short download, or null
  const char* logLine;
};

class EntityTag : public FetchScenario, public testing::WithParamInterface<TagCase> {};

// The download is cut short so that its ".ETag" record stays to be looked at.
TEST_P(EntityTag, IsKeptOnlyWhenWellFormed) {
  const TagCase& c = GetParam();
  fetchOptions.retryCount = 1;
  // The head promises 10 bytes, but the connection closes after "abc". With a single attempt the
  // entry ends Suspended, and both the partial file and its record stay in the folder.
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 10", "ETag: " + c.etag}) + "abc")
                           .close());
  addEntry(url("/t.bin"));
  runFetch();
  EXPECT_EQ(result(0), Suspended);
  // The record beside the partial file is always there; its tag only when well formed.
  EXPECT_EQ(recordTag(readFile(folder / "t.bin.ETag")), c.tagFile ? c.tagFile : "");
  if (c.logLine) {
    EXPECT_TRUE(logHas(c.logLine));
  }
}

// The tag is 68 letters and two quotes, 70 characters in all. It is well formed, so its length is
// the only ground for dropping it.
const std::string kLongTag = "\"" + std::string(68, 'e') + "\"";
INSTANTIATE_TEST_SUITE_P(
    Tags, EntityTag,
    testing::Values(TagCase{"Strong", "\"abc\"", "\"abc\"", "Obtain current ETag \"abc\"."},
                    TagCase{"Weak", "W/\"abc\"", "W/\"abc\"", "Obtain current ETag W/\"abc\"."},
                    TagCase{"Unquoted", "abc", nullptr, nullptr},
                    TagCase{"Unclosed", "\"abc", nullptr, nullptr},
                    TagCase{"TooLong", kLongTag, nullptr, "Too long ETag"}),
    caseName<TagCase>);

// The second line is the request line expected after the redirect, which shows the path the
// location was resolved to.
struct RedirectCase {
  const char* name;
  const char* location;  // '@' stands for 127.0.0.1:<port>
  const char* secondLine;
};

class RedirectLocation : public FetchScenario, public testing::WithParamInterface<RedirectCase> {};

// A redirect costs no attempt, and a relative Location is resolved against the entry's URI.
TEST_P(RedirectLocation, IsFollowedForFree) {
  const RedirectCase& c = GetParam();
  // If following the redirect used up an attempt, none would be left for the second request.
  fetchOptions.retryCount = 1;
  std::string location = c.location;
  // Only the first '@' is replaced, and a location without one is sent as it stands.
  if (size_t at = location.find('@'); at != std::string::npos)
    location.replace(at, 1, "127.0.0.1:" + std::to_string(server.port()));
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: " + location}, "")));
  server.addConnection(ServerScript().respond(okResponse("moved")));
  addEntry(url("/dir/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(server.request(1).substr(0, server.request(1).find("\r\n")), c.secondLine);
  EXPECT_EQ(readFile(folder / "b.txt"), "moved");
}

// The entry's URI has the path /dir/a.txt, so "b.txt" becomes /dir/b.txt, "../b.txt" climbs to
// /b.txt, and a location starting with "//" takes over only the scheme. All of them end in b.txt,
// so one check of the local file fits every row.
INSTANTIATE_TEST_SUITE_P(Locations, RedirectLocation,
                         testing::Values(RedirectCase{"Absolute", "http://@/x/b.txt", "GET /x/b.txt HTTP/1.1"},
                                         RedirectCase{"AbsolutePath", "/b.txt", "GET /b.txt HTTP/1.1"},
                                         RedirectCase{"RelativePath", "b.txt", "GET /dir/b.txt HTTP/1.1"},
                                         RedirectCase{"DotSegments", "../b.txt", "GET /b.txt HTTP/1.1"},
                                         RedirectCase{"NetworkPath", "//@/b.txt", "GET /b.txt HTTP/1.1"}),
                         caseName<RedirectCase>);

std::string redirectTo(const std::string& location) {
  return responseWithBody("HTTP/1.1 302 Found", {"Location: " + location}, "");
}

TEST_F(ResponseScenario, RedirectChainUsesNoAttempts) {
  // One attempt has to carry three requests: two redirects in a row and the final answer, which is
  // saved under the last location's name.
  fetchOptions.retryCount = 1;
  server.addConnection(ServerScript().respond(redirectTo(url("/b.txt"))));
  server.addConnection(ServerScript().respond(redirectTo(url("/c.txt"))));
  server.addConnection(ServerScript().respond(okResponse("c")));
  addEntry(url("/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(server.requestCount(), 3);
  EXPECT_EQ(readFile(folder / "c.txt"), "c");
}

TEST_F(ResponseScenario, SameLocationTwiceEndsTheEntry) {
  server.addConnection(ServerScript().respond(redirectTo(url("/b.txt"))));
  // From here on /b.txt redirects to itself. Asking it is still allowed, since the first redirect
  // led there; its answer names the same place again and ends the entry after two requests. A
  // third request would be answered too, and so would show in the count.
  server.setRepeatScript(ServerScript().respond(redirectTo(url("/b.txt"))));
  addEntry(url("/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), SameLocation);
  EXPECT_EQ(server.requestCount(), 2);
  EXPECT_TRUE(logHas("Detect same location " + url("/b.txt") + " repeated !"));
}

// A 3xx without Location names no place to go: refused with its status, no further attempt,
// its body kept in ".err" like any refusal.
TEST_F(ResponseScenario, RedirectWithoutLocationIsRefused) {
  // The first redirect moves the entry to /b.txt, so the refusal also shows that the .err file is
  // named after the current location, not after the entry's own.
  server.addConnection(ServerScript().respond(redirectTo(url("/b.txt"))));
  server.setRepeatScript(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {}, "moved")));
  addEntry(url("/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), Refused);
  EXPECT_EQ(server.requestCount(), 2);
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // request begins with the text.
  EXPECT_EQ(server.request(1).rfind("GET /b.txt HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(logHas("Received negative response code 302 !"));
  EXPECT_EQ(readFile(folder / "b.txt.err"), "moved");
}

// The row carries a whole script instead of a head, because some cases depend on the server
// closing the connection or on sending nothing at all.
struct BrokenHeadCase {
  const char* name;
  ServerScript script;
  const char* logLine;
};

const char kNoStatusCode[] = "Response header has no three-digit status code !";
const char kBrokenLength[] = "Response header has a Content-Length that is no number or differs from another !";

class BrokenHead : public FetchScenario, public testing::WithParamInterface<BrokenHeadCase> {};

// Each costs one attempt; the entry ends OtherError after the third.
TEST_P(BrokenHead, EndsTheAttemptWithOtherError) {
  // The script repeats, so all three attempts meet the same head and the log line must appear once
  // for each.
  server.setRepeatScript(GetParam().script);
  addEntry(url("/o.txt"));
  runFetch();
  EXPECT_EQ(result(0), OtherError);
  EXPECT_EQ(server.connectionCount(), 3);
  EXPECT_EQ(logCount(GetParam().logLine), 3u);
  EXPECT_FALSE(exists(folder / "o.txt"));
  // No partial file either: the body bytes that some scripts send after the bad head must not be
  // written.
  EXPECT_FALSE(exists(folder / "o.txt.Get"));
}

// A near miss must not be read as a valid value: "2OO" has letters for zeros, 2000 starts with a
// valid code, and "1e3" starts with a number. The length of twenty nines exceeds
// 9223372036854775807, the largest 63-bit value. With lengths 2 and 3 the body "ok" would fit the
// first, yet the conflict alone ends the attempt.
INSTANTIATE_TEST_SUITE_P(
    Heads, BrokenHead,
    testing::Values(
        BrokenHeadCase{"Oversized", ServerScript().expectRequest().send(oversizedHead(40000)),
                       "Too big HTTP response header size of 127.0.0.1/o.txt !"},
        BrokenHeadCase{"NotHttp", ServerScript().expectRequest().send("FTP/1.0 200 OK\r\n\r\n"),
                       "Response header doesn't begin 'HTTP' !"},
        BrokenHeadCase{"ClosedBeforeAnyResponse", ServerScript().expectRequest().close(),
                       "Connection is closed before receive response from 127.0.0.1 !"},
        BrokenHeadCase{"StatusCodeNotThreeDigits",
                       ServerScript().expectRequest().send("HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nok"),
                       kNoStatusCode},
        BrokenHeadCase{"StatusCodeOfFourDigits",
                       ServerScript().expectRequest().send("HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok"),
                       kNoStatusCode},
        BrokenHeadCase{"NoStatusCode", ServerScript().expectRequest().send("HTTP/1.1\r\n\r\nok").close(),
                       kNoStatusCode},
        BrokenHeadCase{
            "ContentLengthNotANumber",
            ServerScript().expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 1e3"}) + "ok"),
            kBrokenLength},
        BrokenHeadCase{"ContentLengthBeyond63Bits",
                       ServerScript().expectRequest().send(
                           responseHead("HTTP/1.1 200 OK", {"Content-Length: 99999999999999999999"}) + "ok"),
                       kBrokenLength},
        BrokenHeadCase{"TwoContentLengths",
                       ServerScript().expectRequest().send(
                           responseHead("HTTP/1.1 200 OK", {"Content-Length: 2", "Content-Length: 3"}) + "ok"),
                       kBrokenLength}),
    caseName<BrokenHeadCase>);

}  // namespace
