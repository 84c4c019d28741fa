// The main paths of a download end to end: a complete file with the server's date, a refusal
// kept in ".err", a resumed partial file, and a connection kept for the next entry of the
// same host.
#include "scenario/fetch_scenario.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

class MainPath : public FetchScenario {};

TEST_F(MainPath, CompleteFileGetsTheServerDate) {
  server.addConnection(ServerScript().respond(
      okResponse(std::string(1000, 'x'), {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"})));
  // The folder part of the address does not reach the disk here: "/a/data.bin" is expected as
  // "data.bin" directly in the test's folder.
  addEntry(url("/a/data.bin"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(runState.exitCode.load(), Done);
  EXPECT_EQ(readFile(folder / "data.bin"), std::string(1000, 'x'));
  FileTime written{};
  // The bare name resolves because the fixture makes the test's folder the current one. The
  // assertion stops the test when the time cannot be read, so a zeroed FileTime is never compared.
  ASSERT_EQ(getFileTime("data.bin", written), 1);
  EXPECT_EQ(fileTimeValue(written), fileTimeValue(fileTimeOf(1994, 11, 6, 8, 49, 37)));
  EXPECT_TRUE(logHas("Successed."));
  EXPECT_FALSE(logHas("than actual received length"));
  std::vector<std::string> seen = events();
  EXPECT_EQ(seen.front(), "uri:" + url("/a/data.bin"));
  EXPECT_EQ(seen.back(), "ended");
}

TEST_F(MainPath, RefusalIsKeptInErrFile) {
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 404 Not Found", {}, "nope")));
  addEntry(url("/missing.htm"));
  runFetch();
  EXPECT_EQ(result(0), Refused);
  EXPECT_EQ(httpStatus(0), 404);
  EXPECT_EQ(readFile(folder / "missing.htm.err"), "nope");
  EXPECT_FALSE(exists(folder / "missing.htm"));
  EXPECT_EQ(server.connectionCount(), 1);  // no further attempt
  EXPECT_TRUE(logHas("Received negative response code 404 !"));
}

TEST_F(MainPath, PartialFileIsResumedWithRangeAndIfRange) {
  writeFile(folder / "r.bin.Get", "hello");
  // The record has to agree with the answer below: the same tag, and a full length of 10, which is
  // the total in "bytes 5-9/10". The 5 bytes of "hello" already held make the request start at
  // offset 5.
  writeFile(folder / "r.bin.ETag", partialRecord(url("/r.bin"), "\"abc\"", "1994-11-06 08:49:37", 10));
  server.addConnection(ServerScript().respond(responseWithBody(
      "HTTP/1.1 206 Partial Content", {"Content-Range: bytes 5-9/10", "ETag: \"abc\""}, "world")));
  addEntry(url("/r.bin"));
  runFetch();
  // The head is compared exactly, order included, but only up to "Connection:", so later fields
  // may change freely. The record's "1994-11-06 08:49:37" must come back in HTTP date form.
  EXPECT_EQ(server.request(0).substr(0, server.request(0).find("Connection:")),
            "GET /r.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nRange: bytes=5-\r\nIf-Range: \"abc\"\r\n"
                "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "helloworld");
  EXPECT_FALSE(exists(folder / "r.bin.Get"));
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
}

TEST_F(MainPath, NextEntryOnTheSameHostReusesTheConnection) {
  // Both answers are scripted on one connection, in list order.
  server.addConnection(ServerScript().respond(okResponse("one")).respond(okResponse("two")));
  addEntry(url("/1.txt"));
  addEntry(url("/2.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(server.connectionCount(), 1);
  // While another entry for the host follows, the request names no Connection field; the last one
  // asks for the close.
  EXPECT_EQ(server.request(0).find("Connection:"), std::string::npos);
  EXPECT_NE(server.request(1).find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(readFile(folder / "1.txt"), "one");
  EXPECT_EQ(readFile(folder / "2.txt"), "two");
  EXPECT_FALSE(logHas("Close previous"));
  // The log confirms the reuse from the worker's side: one socket and one connect for two entries.
  EXPECT_EQ(logCount("Create local socket."), 1u);
  EXPECT_EQ(logCount("Connect to "), 1u);
}

}  // namespace
