// Scenarios of the local files a download leaves, whatever ends it: the body is under its
// ".Get" name until it is whole, a refresh keeps the old copy until the new one is whole, one
// writer per partial file, error answers leave the entity tag alone, a 416 for a whole partial
// file completes it, the entity tag reaches the disk before the body does, and the front end
// learns the file from the worker.
#include "scenario/fetch_scenario.h"

#include <algorithm>
#include <thread>

#include "config/fetch_options.h"
#include "front/front.h"
#include "platform/files.h"
#include "platform/stream_lock.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

const char kPartialDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

class LocalFiles : public FetchScenario {
 protected:
  // "r.bin.Get" with "hello" and "r.bin.ETag" with "old", dated kPartialDate.
  void writePartial() {
    writeFile(folder / "r.bin.Get", "hello");
    writeFile(folder / "r.bin.ETag", "\"old\"");
    ASSERT_EQ(setFileTime("r.bin.Get", fileTimeOf(1994, 11, 6, 8, 49, 37)), 1);
  }
  // Waits until the file holds at least size bytes.
  bool waitForSize(const char* name, uint64_t size) {
    for (int i = 0; i < 500; ++i) {
      uint64_t now = 0;
      if (fileSize((folder / name).string().c_str(), now) && now >= size) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::string fullPathOf(const char* name) {
    char full[2048];
    return fullPath(name, full, sizeof full) ? full : name;
  }
};

// While the body arrives only the ".Get" is there; a stop leaves it (and the tag) as it is.
TEST_F(LocalFiles, BodyIsUnderItsGetNameWhileItRuns) {
  const std::string body(300000, 'b');
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 600000", "ETag: \"t\""}) + body)
                           .stall());
  addEntry(url("/w.bin"));
  startRun();
  ASSERT_TRUE(waitForSize("w.bin.Get", 1));
  EXPECT_FALSE(exists(folder / "w.bin"));
  // The stop comes once the whole sent half has been received (the entry shows 50 %), so the
  // partial file holds all of it however loaded the machine is.
  for (int i = 0; i < 1000 && result(0) != progressResult(50); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(result(0), progressResult(50));
  runState.stopRequested = 1;
  finishRun();
  EXPECT_EQ(result(0), Suspended);
  EXPECT_FALSE(exists(folder / "w.bin"));
  EXPECT_EQ(readFile(folder / "w.bin.Get"), body);
  EXPECT_EQ(recordTag(readFile(folder / "w.bin.ETag")), "\"t\"");
}

struct RefreshCase {
  const char* name;
  std::string answer;  // to If-Modified-Since, then the connection closes
  int32_t result;
  const char* file;  // what r.bin holds afterwards
  bool getKept;
};

class Refresh : public LocalFiles, public testing::WithParamInterface<RefreshCase> {};

// A complete copy asked for with If-Modified-Since is replaced only by a whole new one.
TEST_P(Refresh, KeepsTheOldCopyUntilTheNewOneIsWhole) {
  const RefreshCase& c = GetParam();
  fetchOptions.retryCount = 1;
  writeFile(folder / "r.bin", "old copy");
  ASSERT_EQ(setFileTime("r.bin", fileTimeOf(1994, 11, 6, 8, 49, 37)), 1);
  server.addConnection(ServerScript().expectRequest().send(c.answer).close());
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_NE(server.request(0).find(std::string("\r\nIf-Modified-Since: ") + kPartialDate), std::string::npos);
  EXPECT_EQ(result(0), c.result);
  EXPECT_EQ(readFile(folder / "r.bin"), c.file);
  EXPECT_EQ(exists(folder / "r.bin.Get"), c.getKept);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Refresh,
    testing::Values(RefreshCase{"Whole", okResponse("new copy!"), Done, "new copy!", false},
                    RefreshCase{"CutShort", responseHead("HTTP/1.1 200 OK", {"Content-Length: 9"}) + "new", Suspended,
                                "old copy", true},
                    RefreshCase{"CutShortHttp10", responseHead("HTTP/1.0 200 OK", {"Content-Length: 9"}) + "new",
                                NotResumable, "old copy", false},
                    RefreshCase{"NotModified", responseHead("HTTP/1.1 304 Not Modified"), NotModified, "old copy",
                                false}),
    [](const testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.name); });

struct HeldCase {
  const char* name;
  bool withCopy;    // r.bin is there too (a conflict that would delete the ".Get")
  uint32_t http10;  // the HTTP/1.0 option (which would delete the ".Get")
};

class HeldPartial : public LocalFiles, public testing::WithParamInterface<HeldCase> {};

// A partial file that another writer holds is neither continued, emptied nor deleted.
TEST_P(HeldPartial, IsLeftToItsWriter) {
  fetchOptions.retryCount = 1;
  fetchOptions.useHttp10 = GetParam().http10;
  writePartial();
  if (GetParam().withCopy) writeFile(folder / "r.bin", "copy");
  int status = 0;
  FILE* other = openLockedStream("r.bin.Get", 0, status);
  ASSERT_NE(other, nullptr);
  server.setRepeatScript(ServerScript().respond(okResponse("whole file")));
  addEntry(url("/r.bin"));
  runFetch();
  std::fclose(other);
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_TRUE(logHas("Local file r.bin.Get is being written by another download !"));
  EXPECT_EQ(server.requestCount(), 0);
  EXPECT_EQ(readFile(folder / "r.bin.Get"), "hello");
  EXPECT_EQ(readFile(folder / "r.bin.ETag"), "\"old\"");
  EXPECT_EQ(readFile(folder / "r.bin"), GetParam().withCopy ? "copy" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldPartial,
                         testing::Values(HeldCase{"Resume", false, 0}, HeldCase{"Conflict", true, 0},
                                         HeldCase{"Http10", false, 1}),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// A ".Get" that another writer made after the names were looked at (the request is out,
// its answer not yet in) is found taken when the body is to be written, and left alone.
TEST_F(LocalFiles, NewDownloadFindsItsPartialFileTaken) {
  fetchOptions.retryCount = 1;
  server.addConnection(ServerScript().expectRequest().pause(300).send(okResponse("whole file")));
  addEntry(url("/n.bin"));
  startRun();
  ASSERT_TRUE(server.waitForRequests(1, 5000));
  int status = 0;
  FILE* other = openLockedStream("n.bin.Get", 1, status);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(std::fwrite("theirs", 1, 6, other), 6u);
  std::fflush(other);
  finishRun();
  std::fclose(other);
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_TRUE(logHas("Local file n.bin.Get is being written by another download !"));
  EXPECT_EQ(readFile(folder / "n.bin.Get"), "theirs");
  EXPECT_FALSE(exists(folder / "n.bin"));
}

struct ErrorTagCase {
  const char* name;
  std::string answer;
};

class ErrorAnswer : public LocalFiles, public testing::WithParamInterface<ErrorTagCase> {};

// An error answer's own tag is not compared, asked about or written.
TEST_P(ErrorAnswer, LeavesTheEntityTagAlone) {
  fetchOptions.retryCount = 1;
  writePartial();
  server.addConnection(ServerScript().respond(GetParam().answer));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), Refused);
  EXPECT_TRUE(frontRecord().boxStyles.empty());  // no question
  EXPECT_EQ(readFile(folder / "r.bin.ETag"), "\"old\"");
  EXPECT_EQ(readFile(folder / "r.bin.Get"), "hello");
  EXPECT_FALSE(exists(folder / "r.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ErrorAnswer,
    testing::Values(
        ErrorTagCase{"NotFound", responseWithBody("HTTP/1.1 404 Not Found", {"ETag: \"err\""}, "gone")},
        ErrorTagCase{"ServerError", responseWithBody("HTTP/1.1 500 Internal Server Error", {"ETag: \"e5\""}, "oops")},
        ErrorTagCase{"RedirectWithoutLocation", responseWithBody("HTTP/1.1 302 Found", {"ETag: \"moved\""}, "")},
        ErrorTagCase{"RangeNotSatisfiableOfAnotherSize",
                     responseWithBody("HTTP/1.1 416 Range Not Satisfiable",
                                      {"Content-Range: bytes */9", "ETag: \"big\""}, "no")}),
    [](const testing::TestParamInfo<ErrorTagCase>& info) { return std::string(info.param.name); });

struct WholeCase {
  const char* name;
  std::vector<std::string> headers;
  int32_t result;
};

class RangeNotSatisfiable : public LocalFiles, public testing::WithParamInterface<WholeCase> {};

// A 416 whose range says "*/5" for a partial file of 5 bytes: the file is whole.
TEST_P(RangeNotSatisfiable, FinishesAWholePartialFile) {
  const WholeCase& c = GetParam();
  fetchOptions.retryCount = 1;
  writePartial();
  server.addConnection(
      ServerScript().respond(responseWithBody("HTTP/1.1 416 Range Not Satisfiable", c.headers, "<html>416</html>")));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), c.result);
  EXPECT_EQ(httpStatus(0), 416);
  if (c.result == Done) {
    EXPECT_EQ(readFile(folder / "r.bin"), "hello");
    EXPECT_FALSE(exists(folder / "r.bin.Get"));
    EXPECT_FALSE(exists(folder / "r.bin.ETag"));
    EXPECT_FALSE(exists(folder / "r.bin.err"));
    EXPECT_EQ(fileTimeOfFile(folder / "r.bin"), fileTimeValue(fileTimeOf(2001, 2, 3, 4, 5, 6)));
  } else {
    EXPECT_EQ(readFile(folder / "r.bin.Get"), "hello");
    EXPECT_FALSE(exists(folder / "r.bin"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeNotSatisfiable,
                         testing::Values(WholeCase{"SizeOfThePartialFile",
                                                   {"Content-Range: bytes */5",
                                                    "Last-Modified: Sat, 03 Feb 2001 04:05:06 GMT"},
                                                   Done},
                                         WholeCase{"OtherSize", {"Content-Range: bytes */6"}, Refused},
                                         WholeCase{"NoContentRange", {}, Refused}),
                         [](const testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

// What one attempt found is the next attempt's no longer: a body cut short by the peer, then a
// 416 on the retry that says the partial file is whole, finishes the file (the cut of the
// first attempt does not count against the second).
TEST_F(LocalFiles, WholePartialAfterACutShortAttempt) {
  fetchOptions.retryCount = 2;
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked", "ETag: \"t\""}))
                           .send("5\r\nhello\r\n")
                           .close());
  server.addConnection(
      ServerScript().respond(responseWithBody("HTTP/1.1 416 Range Not Satisfiable", {"Content-Range: bytes */5"}, "")));
  addEntry(url("/c.bin"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "c.bin"), "hello");
  EXPECT_FALSE(exists(folder / "c.bin.Get"));
  EXPECT_FALSE(exists(folder / "c.bin.ETag"));
  EXPECT_TRUE(logHas("Suspended file "));
}

// The tag of a body larger than the output buffer is on the disk before any of its bytes:
// whatever a crash leaves can be continued with If-Range.
TEST_F(LocalFiles, TagReachesTheDiskBeforeTheBody) {
  fetchOptions.retryCount = 1;
  const std::string body(400000, 'x');
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 800000", "ETag: \"big\""}))
                           .sendInPieces(body, 32768, 5)
                           .stall());
  addEntry(url("/t.bin"));
  startRun();
  ASSERT_TRUE(waitForSize("t.bin.Get", 1));
  EXPECT_EQ(recordTag(readFile(folder / "t.bin.ETag")), "\"big\"");
  runState.stopRequested = 1;
  finishRun();
  EXPECT_EQ(result(0), Suspended);
  const std::string kept = readFile(folder / "t.bin.Get");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_EQ(kept, body.substr(0, kept.size()));
  EXPECT_EQ(logCount("Write ETag file t.bin.ETag."), 1u);
}

// The front end hears of the file of every attempt (the redirect's name in the second) and of
// the title name, each as a full path, before the row is settled.
TEST_F(LocalFiles, FrontEndLearnsTheFileOfEachAttempt) {
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: /dir/"}, "")));
  server.addConnection(ServerScript().respond(okResponse("<title>Found</title>")));
  addEntry(url("/a.txt"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  std::vector<std::string> files;
  for (const std::string& e : events())
    if (e.rfind("file:", 0) == 0 || e.rfind("settled:", 0) == 0) files.push_back(e);
  const std::vector<std::string> expected = {"file:0:" + fullPathOf("a.txt"),
                                             "file:0:" + fullPathOf("KorvaneUnknownTitle"),
                                             "file:0:" + fullPathOf("Found.htm"), "settled:0"};
  EXPECT_EQ(files, expected);
}

// A box the worker raises says what it is about.
TEST_F(LocalFiles, TagQuestionIsAQuestionBox) {
  fetchOptions.retryCount = 1;
  frontRecord().answer = BUTTON_NO;
  writePartial();
  server.addConnection(ServerScript().respond(okResponse("brand new!", {"ETag: \"new\""})));
  addEntry(url("/r.bin"));
  runFetch();
  ASSERT_EQ(frontRecord().boxStyles.size(), 1u);
  EXPECT_EQ(frontRecord().boxStyles[0] & BOX_KIND_MASK, unsigned(BOX_KIND_QUESTION));
  EXPECT_EQ(readFile(folder / "r.bin"), "brand new!");
}

}  // namespace
