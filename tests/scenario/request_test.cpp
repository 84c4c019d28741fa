// Scenarios of the request an entry sends: the request line and headers by option, POST form
// data and body files, the header file, Referer and Origin, and what a redirect to another
// server leaves out.
#include "scenario/fetch_scenario.h"

#include "config/fetch_options.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

// Checks what an entry puts on the wire, mostly byte for byte, under given options. A test scripts
// the answers of a local server, sets fetchOptions and the files in folder, adds entries and calls
// runFetch(); then it compares the recorded requests, the log and the saved files. Scripts,
// options and files must be in place before runFetch(), because the requests go out during that
// call. Some expected texts hold '@' for the server's port, which is read from the running server.
// These header lines are the fixed part of a request, and several tests cut the head before or
// after them.
const char kAgentLines[] = "User-Agent: Korvane/1.1 is not KorVANE (Win32)\r\nAccept: */*\r\nAccept-Language: *\r\n";

class RequestScenario : public FetchScenario {
 protected:
  // The Host value of a request to the test server: its port is never the default one.
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(server.port()); }
};

// Every '@' of text replaced by the test server's port.
std::string withPort(std::string text, uint16_t port) {
  // The search resumes at the place just replaced. That ends the loop, because the digits put
  // there contain no '@'.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
    text.replace(at, 1, std::to_string(port));
  return text;
}

// The head between the request line (exclusive) and the User-Agent line.
std::string headersBeforeAgent(const std::string& request) {
  // The 2 skips the line end itself, so the result begins with the first header's name and still
  // ends with the line end before User-Agent.
  size_t from = request.find("\r\n") + 2;
  return request.substr(from, request.find("User-Agent:") - from);
}

// The baseline for the other tests: with the fixture's options an HTTP/1.1 GET names only the
// path, asks for the connection to be closed and carries no Referer, Origin or validator.
// Comparing the whole request makes any added header fail here.
TEST_F(RequestScenario, PlainGetIsByteExact) {
  server.addConnection(ServerScript().respond(okResponse("hello")));
  addEntry(url("/dir/file.txt"));
  runFetch();
  EXPECT_EQ(server.request(0), "GET /dir/file.txt HTTP/1.1\r\nHost: " + hostPort() + "\r\nConnection: close\r\n" +
                                   kAgentLines + "\r\n");
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "file.txt"), "hello");
}

// One row sets three options and gives the head they must produce. For a direct request origin is
// only a path, which url() completes; through the proxy it must be a full URI, since the server in
// it is not the one connected to.
struct LineCase {
  const char* name;
  uint32_t useHttp10, absoluteUri, keepAlive;
  bool viaProxy;       // the test server stands in for a plain proxy
  const char* origin;  // the entry's URI through the proxy; without one the path on the server
  const char* head;    // the request up to the User-Agent line; '@' stands for the server's port
};

class RequestLine : public FetchScenario, public testing::WithParamInterface<LineCase> {};

TEST_P(RequestLine, FormsByOption) {
  const LineCase& c = GetParam();
  fetchOptions.useHttp10 = c.useHttp10;
  fetchOptions.absoluteUri = c.absoluteUri;
  fetchOptions.keepAlive = c.keepAlive;
  // The proxy address is the test server itself, so the request meant for origin.example is
  // recorded here and can be compared like a direct one.
  if (c.viaProxy) copyText(fetchOptions.proxy, ("http://127.0.0.1:" + std::to_string(server.port())).c_str());
  server.addConnection(ServerScript().respond(okResponse("x")));
  addEntry(c.viaProxy ? std::string(c.origin) : url(c.origin));
  runFetch();
  // The row's head, the agent lines and one empty line must make up the entire request, so a row
  // also proves that no header beyond its own is sent.
  EXPECT_EQ(server.request(0), withPort(c.head, server.port()) + kAgentLines + "\r\n");
  EXPECT_EQ(result(0), Done);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RequestLine,
    testing::Values(
        LineCase{"Http10", 1, 0, 0, false, "/x.txt", "GET http://127.0.0.1:@/x.txt HTTP/1.0\r\n"},
        LineCase{"Http10KeepAlive", 1, 0, 1, false, "/x.txt",
                 "GET http://127.0.0.1:@/x.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n"},
        LineCase{"AbsoluteUri", 0, 1, 0, false, "/x.txt",
                 "GET http://127.0.0.1:@/x.txt HTTP/1.1\r\nHost: 127.0.0.1:@\r\nConnection: close\r\n"},
        LineCase{"KeepAlive", 0, 0, 1, false, "/x.txt",
                 "GET /x.txt HTTP/1.1\r\nHost: 127.0.0.1:@\r\nConnection: Keep-Alive\r\n"},
        LineCase{"ProxyExplicitPort", 0, 0, 0, true, "http://origin.example:8080/x.txt",
                 "GET http://origin.example:8080/x.txt HTTP/1.1\r\nHost: origin.example:8080\r\n"
                 "Connection: close\r\n"},
        LineCase{"ProxyDefaultPortWritten", 0, 0, 0, true, "http://origin.example:80/x.txt",
                 "GET http://origin.example:80/x.txt HTTP/1.1\r\nHost: origin.example\r\nConnection: close\r\n"},
        LineCase{"ProxyDefaultPort", 0, 0, 0, true, "http://origin.example/x.txt",
                 "GET http://origin.example/x.txt HTTP/1.1\r\nHost: origin.example\r\nConnection: close\r\n"},
        LineCase{"ProxyKeepAlive", 0, 0, 1, true, "http://origin.example/x.txt",
                 "GET http://origin.example/x.txt HTTP/1.1\r\nHost: origin.example\r\n"
                 "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(RequestScenario, PostFormDataOfTheShortExampleCarriesNoValidators) {
  fetchOptions.usePost = 1;
  // A local file of the same name already exists. The exact comparison below shows that it adds no
  // conditional header to a POST.
  writeFile(folder / "cgi", "an older copy");
  server.addConnection(ServerScript().respond(okResponse("ok")));
  addEntry(url("/cgi??name=a b&x=1/2"));
  runFetch();
  // The length is right-aligned in a field of four characters after the usual space, hence the
  // three spaces before 18.
  EXPECT_EQ(server.request(0), "POST /cgi HTTP/1.1\r\nHost: " + hostPort() + "\r\nConnection: close\r\n" +
                                   kAgentLines + "Content-Length:   18\r\n\r\nname=a%20b&x=1%2F2");
  EXPECT_EQ(result(0), Done);
  // The log shows the form data as the entry gave it, before escaping.
  EXPECT_TRUE(logHas("POST 127.0.0.1/cgi??name=a b&x=1/2 Successed."));
}

// Each of the 900 slashes grows to the three bytes "%2F", so with "v=" the body is 2 + 2700 = 2702
// bytes. The length has to be that of the escaped text, not of the 902 bytes in the entry.
TEST_F(RequestScenario, PostFormDataLongerThanFourDigitsIsDeclaredWhole) {
  fetchOptions.usePost = 1;
  server.addConnection(ServerScript().respond(okResponse("ok")));
  addEntry(url("/f??v=" + std::string(900, '/')));
  runFetch();
  std::string encoded = "v=";
  for (int i = 0; i < 900; ++i) encoded += "%2F";
  std::string request = server.request(0);
  EXPECT_NE(request.find("Content-Length: 2702\r\n\r\n" + encoded), std::string::npos);
  // The 4 is the empty line that ends the head. Equal sizes mean that nothing follows the body and
  // that nothing of it is cut off.
  EXPECT_EQ(request.size() - request.find("\r\n\r\n") - 4, encoded.size());
}

TEST_F(RequestScenario, PostWithoutFormDataOrBodyFileEndsWithTheEmptyLine) {
  fetchOptions.usePost = 1;
  // This file does not exist in folder. The request then has neither a body nor a Content-Length
  // line, and the entry is still sent as a POST.
  copyText(fetchOptions.bodyFile, "no-such-body.bin");
  server.addConnection(ServerScript().respond(okResponse("ok")));
  addEntry(url("/cgi"));
  runFetch();
  EXPECT_EQ(server.request(0),
            "POST /cgi HTTP/1.1\r\nHost: " + hostPort() + "\r\nConnection: close\r\n" + kAgentLines + "\r\n");
}

// The body is three full pieces and a rest: 3 * 32768 + 100 = 98404 bytes.
TEST_F(RequestScenario, BodyFileGoesOutInPiecesOf32768Bytes) {
  std::string body;
  // The alphabet's 26 letters do not divide 32768 evenly: the pieces start at letters 0, 8, 16 and
  // 24. A piece sent twice or out of order therefore changes the body and fails the comparison.
  for (int i = 0; i < 3 * 32768 + 100; ++i) body += char('a' + i % 26);
  writeFile(folder / "body.bin", body);
  fetchOptions.usePost = 1;
  copyText(fetchOptions.bodyFile, "body.bin");
  server.addConnection(ServerScript().respond(okResponse("ok")));
  addEntry(url("/upload"));
  runFetch();
  std::string request = server.request(0);
  EXPECT_NE(request.find("\r\nContent-Length: 98404\r\n\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
  // The position is logged after each piece as the running total, so the last line gives the short
  // piece of 100 bytes and reaches the full length. Each must appear once.
  for (const char* pos : {"pos=32768/98404.", "pos=65536/98404.", "pos=98304/98404.", "pos=98404/98404."})
    EXPECT_EQ(logCount(std::string("Send body file body.bin ") + pos), 1u) << pos;
  EXPECT_EQ(result(0), Done);
}

// The expected tail is what follows the agent lines: the file's text, a line end if one had to be
// added, then the empty line that closes the head.
struct HeaderFileCase {
  const char* name;
  const char* bytes;
  const char* headTail;  // how the head ends
};

class HeaderFile : public FetchScenario, public testing::WithParamInterface<HeaderFileCase> {};

// The header file's text goes in directly after the agent lines, so cutting the request there
// leaves just that text and the end of the head. Subtracting 1 from sizeof leaves out the
// terminating null.
TEST_P(HeaderFile, IsCopiedWithItsLineEndsAndEndsInCrLf) {
  writeFile(folder / "extra.txt", GetParam().bytes);
  copyText(fetchOptions.headerFile, "extra.txt");
  server.addConnection(ServerScript().respond(okResponse("x")));
  addEntry(url("/h.txt"));
  runFetch();
  std::string request = server.request(0);
  EXPECT_EQ(request.substr(request.find(kAgentLines) + sizeof kAgentLines - 1), GetParam().headTail);
}

// Bare line feeds inside the file are copied as they are. Only the end is completed: text ending
// in "\n" alone still gets a "\r\n", text ending in "\r\n" gets nothing more, and text without a
// line end gets one so that its last header does not run into the empty line.
INSTANTIATE_TEST_SUITE_P(LineEnds, HeaderFile,
                         testing::Values(HeaderFileCase{"Lf", "X-A: 1\nX-B: 2\n", "X-A: 1\nX-B: 2\n\r\n\r\n"},
                                         HeaderFileCase{"CrLf", "X-A: 1\r\nX-B: 2\r\n", "X-A: 1\r\nX-B: 2\r\n\r\n"},
                                         HeaderFileCase{"NoLastLineEnd", "X-A: 1\r\nX-B: 2",
                                                        "X-A: 1\r\nX-B: 2\r\n\r\n"}),
                         [](const testing::TestParamInfo<HeaderFileCase>& info) { return std::string(info.param.name); });

// A header file that cannot be opened costs only a log line: the request equals one without the
// option and the entry still succeeds.
TEST_F(RequestScenario, MissingHeaderFileIsLoggedAndLeftOut) {
  copyText(fetchOptions.headerFile, "missing.txt");
  server.addConnection(ServerScript().respond(okResponse("x")));
  addEntry(url("/h.txt"));
  runFetch();
  EXPECT_TRUE(logHas("fopen() missing.txt failed !"));
  EXPECT_EQ(server.request(0), "GET /h.txt HTTP/1.1\r\nHost: " + hostPort() + "\r\nConnection: close\r\n" +
                                   kAgentLines + "\r\n");
  EXPECT_EQ(result(0), Done);
}

struct RefererCase {
  const char* name;
  const char* referer;
  const char* lines;  // between the Connection line and the User-Agent line
};

class RefererLines : public FetchScenario, public testing::WithParamInterface<RefererCase> {};

// These lines stand between Connection and User-Agent, so a Referer line or an Origin line in any
// other place fails the comparison too.
TEST_P(RefererLines, RefererAndOrigin) {
  server.addConnection(ServerScript().respond(okResponse("x")));
  addEntry(url("/dir/page.htm"), GetParam().referer);
  runFetch();
  EXPECT_EQ(headersBeforeAgent(server.request(0)),
            withPort("Host: 127.0.0.1:@\r\nConnection: close\r\n" + std::string(GetParam().lines), server.port()));
}

// Origin is the referer cut before its path, so a port is kept. A relative referer is first
// resolved against the entry's URI: "index.htm" beside /dir/page.htm becomes /dir/index.htm on the
// test server. A referer without a path yields no Origin line.
INSTANTIATE_TEST_SUITE_P(
    Referers, RefererLines,
    testing::Values(RefererCase{"Absolute", "http://ref.example:81/page/x.htm",
                                "Referer: http://ref.example:81/page/x.htm\r\nOrigin: http://ref.example:81\r\n"},
                    RefererCase{"RelativeToTheEntry", "index.htm",
                                "Referer: http://127.0.0.1:@/dir/index.htm\r\nOrigin: http://127.0.0.1:@\r\n"},
                    RefererCase{"WithoutPath", "http://ref.example", "Referer: http://ref.example\r\n"}),
    [](const testing::TestParamInfo<RefererCase>& info) { return std::string(info.param.name); });

// Credentials of the header file go to the entry's own server only.
TEST_F(RequestScenario, RedirectToAnotherServerDropsCredentialLinesOfTheHeaderFile) {
  // X-Keep comes before these lines in the file and must survive where they do not, so the file is
  // filtered line by line, not dropped as a whole.
  const std::string credentials = "Authorization: Basic eA==\r\nCookie: a=1\r\nProxy-Authorization: y\r\n";
  writeFile(folder / "extra.txt", "X-Keep: 1\r\n" + credentials);
  copyText(fetchOptions.headerFile, "extra.txt");
  HttpTestServer& other = otherServer();
  // The first redirect stays on this server and the second leaves it. The same entry thus shows
  // both outcomes, and the loss can only come from the change of server.
  server.addConnection(
      ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: " + url("/same.txt")}, "")));
  server.addConnection(
      ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: " + other.url("/b.txt")}, "")));
  other.addConnection(ServerScript().respond(okResponse("b")));
  addEntry(url("/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  ASSERT_EQ(server.requestCount(), 2);
  EXPECT_NE(server.request(1).find("X-Keep: 1\r\n" + credentials), std::string::npos);  // same server
  std::string moved = other.request(0);
  EXPECT_NE(moved.find("X-Keep: 1\r\n"), std::string::npos);
  for (const char* name : {"Authorization:", "Cookie:", "Proxy-Authorization:"})
    EXPECT_EQ(moved.find(name), std::string::npos) << name;
  // The local name follows the last redirect, not the entry's own /a.txt.
  EXPECT_EQ(readFile(folder / "b.txt"), "b");
}

// The fragment names a place in the page: the request target and the local name end before
// it, for the entry's URI and for a redirect's location alike.
TEST_F(RequestScenario, FragmentIsNeverSentNorPartOfTheName) {
  // This connection answers the first request of both entries, and the redirect is followed on the
  // second connection. That is why the redirected request has index 2.
  server.addConnection(ServerScript().respond(okResponse("page")).respond(
      responseWithBody("HTTP/1.1 302 Found", {"Location: /moved/b.txt#end"}, "")));
  server.addConnection(ServerScript().respond(okResponse("b")));
  // The fragment holds a slash on purpose: a name taken from after the last slash without cutting
  // the fragment first would be "x", not "page.htm".
  addEntry(url("/dir/page.htm#part/x"));
  addEntry(url("/a.txt"));
  runFetch();
  ASSERT_EQ(server.requestCount(), 3);
  EXPECT_EQ(server.request(0).substr(0, server.request(0).find("\r\n")), "GET /dir/page.htm HTTP/1.1");
  EXPECT_EQ(server.request(2).substr(0, server.request(2).find("\r\n")), "GET /moved/b.txt HTTP/1.1");
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(readFile(folder / "page.htm"), "page");
  EXPECT_EQ(readFile(folder / "b.txt"), "b");
}

// A header file that leaves nothing behind (empty, or every line a credential dropped on the
// way to another server) adds no line: the head ends with exactly one empty line.
TEST_F(RequestScenario, HeaderFileLeavingNothingAddsNoEmptyLine) {
  writeFile(folder / "empty.txt", "");
  // The single line of this file is a credential, so after the redirect to the other server no
  // text of the file remains.
  writeFile(folder / "secret.txt", "Authorization: Basic eA==\r\n");
  HttpTestServer& other = otherServer();
  server.addConnection(
      ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: " + other.url("/b.txt")}, "")));
  other.addConnection(ServerScript().respond(okResponse("b")));
  copyText(fetchOptions.headerFile, "secret.txt");
  addEntry(url("/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  // The raw bytes of a connection are compared here, so the test waits until the server is done
  // with it. A surplus empty line, which a parsed request might not show, would be in them.
  ASSERT_TRUE(other.waitForFinished(1, 5000));
  const std::string moved = other.connection(0).received;
  // The tail is as long as the agent lines plus one "\r\n". One more line end would shift the text
  // and break the equality.
  EXPECT_EQ(moved.substr(moved.size() - (sizeof kAgentLines - 1) - 2), std::string(kAgentLines) + "\r\n");

  copyText(fetchOptions.headerFile, "empty.txt");
  server.addConnection(ServerScript().respond(okResponse("c")));
  addEntry(url("/c.txt"));
  runFetch();
  EXPECT_EQ(result(1), Done);
  // The count covers both runs: the first connection served /a.txt, the second /c.txt.
  ASSERT_TRUE(server.waitForFinished(2, 5000));
  const std::string plain = server.connection(1).received;
  EXPECT_EQ(plain.substr(plain.size() - (sizeof kAgentLines - 1) - 2), std::string(kAgentLines) + "\r\n");
}

}  // namespace
