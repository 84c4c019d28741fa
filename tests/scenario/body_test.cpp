// Scenarios of the body: plain up to the declared length or the close, and chunked, complete
// or cut short or malformed. A body that is not complete keeps its bytes as ".Get".
#include "scenario/fetch_scenario.h"

#include "config/fetch_options.h"
#include "net/connection.h"
#include "urilist/fetch_result.h"

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#include <csignal>
#include <functional>
#define KORVANE_FILE_SIZE_LIMIT 1
#endif

namespace {

struct BodyCase {
  const char* name;
  std::vector<std::string> pieces;  // sent after the request, a short pause between two
  int32_t result;
  const char* file;  // "b.bin" or "b.bin.Get"
  std::string content;
  const char* logLine;  // a line the log must hold; null: no length line at all
};

class Body : public FetchScenario, public testing::WithParamInterface<BodyCase> {};

TEST_P(Body, EndsAsItShould) {
  const BodyCase& c = GetParam();
  fetchOptions.retryCount = 1;
  ServerScript script;
  script.expectRequest();
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    if (i > 0) script.pause(50);
    script.send(c.pieces[i]);
  }
  server.addConnection(script.close());
  addEntry(url("/b.bin"));
  runFetch();
  EXPECT_EQ(result(0), c.result);
  EXPECT_EQ(readFile(folder / c.file), c.content);
  EXPECT_FALSE(exists(folder / (std::string(c.file) == "b.bin" ? "b.bin.Get" : "b.bin")));
  if (c.logLine)
    EXPECT_TRUE(logHas(c.logLine));
  else
    EXPECT_FALSE(logHas("than actual received length"));
}

std::string head(std::vector<std::string> headers) { return responseHead("HTTP/1.1 200 OK", headers); }
const std::string kChunkedHead = head({"Transfer-Encoding: chunked"});
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

INSTANTIATE_TEST_SUITE_P(
    Bodies, Body,
    testing::Values(
        BodyCase{"ContentLengthExact", {head({"Content-Length: 5"}) + "hello"}, Done, "b.bin", "hello", nullptr},
        BodyCase{"ContentLengthShort",
                 {head({"Content-Length: 10"}) + "hello"},
                 Suspended,
                 "b.bin.Get",
                 "hello",
                 "ContentLength(10) is larger than actual received length(5) !"},
        // Bytes beyond the declared length are not written; the length line still tells.
        BodyCase{"ContentLengthLong",
                 {head({"Content-Length: 4"}) + "helloEXTRA"},
                 Done,
                 "b.bin",
                 "hell",
                 "ContentLength(4) is smaller than actual received length(10) !"},
        BodyCase{"NoLengthEndsAtTheClose", {head({}), "hello"}, Done, "b.bin", "hello", nullptr},
        BodyCase{"ZeroLength", {head({"Content-Length: 0"})}, Done, "b.bin", "", nullptr},
        BodyCase{"Chunked",
                 {chunkedResponse("HTTP/1.1 200 OK", {}, {{"hello", ";name=x"}, {" world", ""}})},
                 Done,
                 "b.bin",
                 "hello world",
                 nullptr},
        BodyCase{"ChunkSizeLineSplit",
                 {kChunkedHead + "1", "a\r\n" + kAlphabet + "\r\n0\r\n\r\n"},
                 Done,
                 "b.bin",
                 kAlphabet,
                 nullptr},
        BodyCase{"ChunkSizeTooBig",
                 {kChunkedHead + "5\r\nhello\r\n10000000000000000\r\nx"},
                 ChunkError,
                 "b.bin.Get",
                 "hello",
                 "Decoding chunk size failed !"},
        BodyCase{"ChunkDataWithoutCrLf",
                 {kChunkedHead + "3\r\nabcXY"},
                 ChunkError,
                 "b.bin.Get",
                 "abc",
                 "Decoding chunk size failed !"},
        // Trailer fields are read and left alone; one with a bare LF is malformed.
        BodyCase{"ChunkedTrailer",
                 {kChunkedHead + chunkedBody({{"hello", ""}}, {"X-T: 1"})},
                 Done,
                 "b.bin",
                 "hello",
                 nullptr},
        BodyCase{"ChunkedBadTrailer",
                 {kChunkedHead + "5\r\nhello\r\n0\r\nX-T: 1\n\r\n"},
                 ChunkError,
                 "b.bin.Get",
                 "hello",
                 "Decoding chunk footer failed !"},
        BodyCase{
            "ChunkedCutInData", {kChunkedHead + "5\r\nhello\r\n6\r\n wo"}, Suspended, "b.bin.Get", "hello wo", nullptr},
        // Complete only at the end of the trailer.
        BodyCase{"ChunkedCutAfterLastChunk",
                 {kChunkedHead + "5\r\nhello\r\n0\r\n"},
                 Suspended,
                 "b.bin.Get",
                 "hello",
                 nullptr}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

#ifdef KORVANE_FILE_SIZE_LIMIT
// Runs run while no file may grow past limit bytes (a stand-in for a full disk); the writes
// past it fail instead of raising SIGXFSZ. false when the limit could not be set.
bool withFileSizeLimit(rlim_t limit, const std::function<void()>& run) {
  rlimit saved{};
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
  rlimit lowered = saved;
  lowered.rlim_cur = limit;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
    std::signal(SIGXFSZ, previous);
    return false;
  }
  run();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return true;
}
#endif

class BodyScenario : public FetchScenario {};

// Bytes still buffered when the file is closed and that cannot reach the disk (a file size
// limit stands in for a full disk) leave the file short: never Done, kept as ".Get".
TEST_F(BodyScenario, FailedWriteAtTheCloseIsNoSuccess) {
#ifdef KORVANE_FILE_SIZE_LIMIT
  writeSettings("[Fetch]\r\nSplice=No\r\n");  // the bytes wait in the output buffer
  fetchOptions.retryCount = 1;
  const std::string body(60000, 'x');
  server.addConnection(ServerScript().respond(okResponse(body)));
  addEntry(url("/b.bin"));
  ASSERT_TRUE(withFileSizeLimit(40000, [&] { runFetch(); }));
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_TRUE(logHas("API fclose() for b.bin.Get failed !"));
  EXPECT_FALSE(exists(folder / "b.bin"));
  EXPECT_EQ(readFile(folder / "b.bin.Get").size(), 40000u);
#else
  GTEST_SKIP() << "no file size limit here";
#endif
}

// The two ways a plain body with a length reaches the file: from the socket through a pipe
// (splice, where the system has it) and through the output buffer. Each must leave the same
// file and result, whatever the size and however the body comes or is cut.
enum class Cut { None, Close, Stall };
struct PathCase {
  const char* name;
  size_t size;   // the declared length
  size_t sent;   // bytes of the body the server sends (size: all)
  size_t piece;  // sent in pieces of this size (0: at once)
  Cut cut;       // what follows the bytes sent
};
struct BodyPathRun {
  PathCase body;
  bool splice;
};

class BodyPath : public FetchScenario, public testing::WithParamInterface<BodyPathRun> {
 protected:
  void SetUp() override {
    FetchScenario::SetUp();
    writeSettings(GetParam().splice ? "[Fetch]\r\nSplice=Yes\r\n" : "[Fetch]\r\nSplice=No\r\n");
  }
};
class FullDisk : public FetchScenario, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FetchScenario::SetUp();
    writeSettings(GetParam() ? "[Fetch]\r\nSplice=Yes\r\n" : "[Fetch]\r\nSplice=No\r\n");
  }
};

// Bytes that tell every offset apart: a shifted, lost or doubled piece never matches.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = char(x);
  }
  return bytes;
}

const std::vector<std::string> kResumable = {"ETag: \"v1\"", "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT"};

// A body cut short leaves the bytes that came as ".Get" with its record; the next attempt
// asks for the rest (the whole when none came) and ends with the whole file.
TEST_P(BodyPath, GivesTheSameFile) {
  const PathCase& c = GetParam().body;
  const std::string body = patterned(c.size);
  ServerScript first;
  first.expectRequest();
  const std::string whole =
      responseHead("HTTP/1.1 200 OK", {kResumable[0], kResumable[1], "Content-Length: " + std::to_string(c.size)}) +
      body.substr(0, c.sent);
  if (c.piece)
    first.sendInPieces(whole, c.piece, 2);
  else
    first.send(whole);
  if (c.cut == Cut::Stall) first.stall();
  server.addConnection(first.close());
  if (c.sent == 0) {
    server.addConnection(ServerScript().respond(okResponse(body, kResumable)));
  } else if (c.sent < c.size) {
    const std::string range = "Content-Range: bytes " + std::to_string(c.sent) + "-" + std::to_string(c.size - 1) +
                              "/" + std::to_string(c.size);
    server.addConnection(ServerScript().respond(
        responseWithBody("HTTP/1.1 206 Partial Content", {kResumable[0], kResumable[1], range}, body.substr(c.sent))));
  }
  if (c.cut == Cut::Stall) netTimeoutMs = 300;
  fetchOptions.retryCount = 2;
  addEntry(url("/b.bin"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(readFile(folder / "b.bin") == body) << "the file differs from the body";
  EXPECT_FALSE(exists(folder / "b.bin.Get"));
  if (c.sent < c.size) {
    ASSERT_EQ(server.requestCount(), 2);
    if (c.sent > 0) {
      EXPECT_NE(server.requests()[1].find("Range: bytes=" + std::to_string(c.sent) + "-"), std::string::npos);
    }
    EXPECT_EQ(logCount(c.cut == Cut::Stall ? "Timeout for receive reponse from 127.0.0.1 !"
                                           : "is larger than actual received length"),
              1u);
  }
}

std::vector<BodyPathRun> bodyPathRuns() {
  const PathCase bodies[] = {
      {"OneByte", 1, 1, 0, Cut::None},
      {"BelowAPage", 4095, 4095, 0, Cut::None},
      {"BeyondTheHeadBuffer", 32769, 32769, 0, Cut::None},
      {"InSmallPieces", 200003, 200003, 7001, Cut::None},
      {"BeyondThePipe", (1u << 20) + 17, (1u << 20) + 17, 0, Cut::None},
      {"SeveralMegabytes", (3u << 20) + 5, (3u << 20) + 5, 65537, Cut::None},
      {"CutInTheMiddle", (3u << 20) + 5, (3u << 19) + 3, 0, Cut::Close},
      {"CutRightAfterTheHead", 500000, 0, 0, Cut::Close},
      {"StallsInTheMiddle", 800001, 300007, 0, Cut::Stall},
  };
  std::vector<BodyPathRun> runs;
  for (const PathCase& b : bodies)
    for (bool splice : {true, false}) runs.push_back({b, splice});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyPath, testing::ValuesIn(bodyPathRuns()),
                         [](const testing::TestParamInfo<BodyPathRun>& info) {
                           return std::string(info.param.body.name) + (info.param.splice ? "Splice" : "Buffer");
                         });

// A disk that fills up (a file size limit stands in for it) in the middle of a body: the
// save fails with no other attempt, and the bytes that reached the disk stay as ".Get",
// which a later run continues from its size.
TEST_P(FullDisk, IsASaveFailureThatResumes) {
#ifdef KORVANE_FILE_SIZE_LIMIT
  const std::string body = patterned((3u << 20) + 5);
  constexpr size_t kLimit = 1000003;
  server.addConnection(ServerScript().respond(okResponse(body, kResumable)));
  fetchOptions.retryCount = 3;
  addEntry(url("/b.bin"));
  ASSERT_TRUE(withFileSizeLimit(kLimit, [&] { runFetch(); }));
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_EQ(server.requestCount(), 1);
  EXPECT_TRUE(logHas("API fwrite() to b.bin failed !"));
  EXPECT_FALSE(exists(folder / "b.bin"));
  EXPECT_TRUE(readFile(folder / "b.bin.Get") == body.substr(0, kLimit));

  const std::string range = "Content-Range: bytes " + std::to_string(kLimit) + "-" + std::to_string(body.size() - 1) +
                            "/" + std::to_string(body.size());
  server.addConnection(ServerScript().respond(
      responseWithBody("HTTP/1.1 206 Partial Content", {kResumable[0], kResumable[1], range}, body.substr(kLimit))));
  setResult(0, 0);
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(readFile(folder / "b.bin") == body);
#else
  GTEST_SKIP() << "no file size limit here";
#endif
}

INSTANTIATE_TEST_SUITE_P(Paths, FullDisk, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Splice" : "Buffer"; });

}  // namespace
