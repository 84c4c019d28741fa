// Scenarios of the safe forms: cut-short bodies are never complete, bytes beyond the declared
// length are not written, a 206 must continue the partial file, weak tags never validate a
// range, interim heads are skipped, and unsafe texts never reach a request head.
#include "scenario/fetch_scenario.h"

#include "config/fetch_options.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

class MendedFault : public FetchScenario {};

TEST_F(MendedFault, BodyCutShortBeforeContentLengthIsSuspended) {
  fetchOptions.retryCount = 1;
  server.addConnection(ServerScript().expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 1000"}) +
                                                           std::string(600, 'a')).close());
  addEntry(url("/cut.bin"));
  runFetch();
  EXPECT_EQ(result(0), Suspended);
  EXPECT_EQ(readFile(folder / "cut.bin.Get"), std::string(600, 'a'));
  EXPECT_FALSE(exists(folder / "cut.bin"));
  EXPECT_TRUE(logHas("ContentLength(1000) is larger than actual received length(600) !"));
}

TEST_F(MendedFault, ChunkedBodyCutShortIsSuspended) {
  fetchOptions.retryCount = 1;
  server.addConnection(
      ServerScript().expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) + "5\r\nhello\r\n").close());
  addEntry(url("/chunks.txt"));
  runFetch();
  EXPECT_EQ(result(0), Suspended);
  EXPECT_EQ(readFile(folder / "chunks.txt.Get"), "hello");
}

TEST_F(MendedFault, CutShortUnderHttp10IsNotResumable) {
  fetchOptions.retryCount = 1;
  server.addConnection(ServerScript().expectRequest().send(responseHead("HTTP/1.0 200 OK", {"Content-Length: 10"}) + "abc").close());
  addEntry(url("/old.bin"));
  runFetch();
  EXPECT_EQ(result(0), NotResumable);
  EXPECT_FALSE(exists(folder / "old.bin"));
  EXPECT_FALSE(exists(folder / "old.bin.Get"));
  EXPECT_TRUE(logHas("because host respnses HTTP/1.0."));
}

TEST_F(MendedFault, BytesBeyondContentLengthAreNotWritten) {
  server.addConnection(ServerScript().expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 4"}) + "abcdEXTRA"));
  addEntry(url("/long.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "long.txt"), "abcd");
  EXPECT_TRUE(logHas("ContentLength(4) is smaller than actual received length(9) !"));
}

TEST_F(MendedFault, RangeNotAtThePartialSizeKeepsTheGetFile) {
  fetchOptions.retryCount = 1;
  writeFile(folder / "p.bin.Get", "hello");
  server.addConnection(ServerScript().respond(
      responseWithBody("HTTP/1.1 206 Partial Content", {"Content-Range: bytes 0-9/10"}, "helloworld")));
  addEntry(url("/p.bin"));
  runFetch();
  EXPECT_EQ(result(0), OtherError);
  EXPECT_EQ(readFile(folder / "p.bin.Get"), "hello");
  EXPECT_FALSE(exists(folder / "p.bin"));
}

TEST_F(MendedFault, WeakTagIsNeverSentInIfRange) {
  writeFile(folder / "w.bin.Get", "hello");
  writeFile(folder / "w.bin.ETag", "W/\"abc\"");
  server.addConnection(ServerScript().respond(
      responseWithBody("HTTP/1.1 206 Partial Content", {"Content-Range: bytes 5-9/10"}, "world")));
  addEntry(url("/w.bin"));
  runFetch();
  std::string request = server.request(0);
  EXPECT_NE(request.find("Range: bytes=5-\r\n"), std::string::npos);
  EXPECT_EQ(request.find("If-Range:"), std::string::npos);
  EXPECT_NE(request.find("If-Unmodified-Since:"), std::string::npos);
  EXPECT_EQ(readFile(folder / "w.bin"), "helloworld");
}

TEST_F(MendedFault, InterimHeadsAreSkipped) {
  server.addConnection(ServerScript().expectRequest().send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" +
                                                           okResponse("final")));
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

TEST_F(MendedFault, LineBreakInAnOptionEndsTheAttempt) {
  copyText(fetchOptions.userAgent, "agent\r\nX-Evil: 1");
  addEntry(url("/x.txt"));
  runFetch();
  EXPECT_EQ(result(0), OtherError);
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_TRUE(logHas("Refused control character in User-Agent !"));
}

TEST_F(MendedFault, FormDataOfTheShortExample) {
  fetchOptions.usePost = 1;
  server.addConnection(ServerScript().respond(okResponse("ok")));
  addEntry(url("/cgi??name=a b&x=1/2"));
  runFetch();
  std::string request = server.request(0);
  EXPECT_NE(request.find("Content-Length:   18\r\n\r\nname=a%20b&x=1%2F2"), std::string::npos);
  EXPECT_EQ(result(0), Done);
}

}  // namespace

namespace {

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
