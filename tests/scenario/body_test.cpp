// Scenarios of the body: plain up to the declared length or the close, and chunked, complete
// or cut short or malformed. A body that is not complete keeps its bytes as ".Get".
#include "scenario/fetch_scenario.h"

#include "config/fetch_options.h"
#include "urilist/fetch_result.h"

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#include <csignal>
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
        BodyCase{"ContentLengthShort", {head({"Content-Length: 10"}) + "hello"}, Suspended, "b.bin.Get", "hello",
                 "ContentLength(10) is larger than actual received length(5) !"},
        // Bytes beyond the declared length are not written; the length line still tells.
        BodyCase{"ContentLengthLong", {head({"Content-Length: 4"}) + "helloEXTRA"}, Done, "b.bin", "hell",
                 "ContentLength(4) is smaller than actual received length(10) !"},
        BodyCase{"NoLengthEndsAtTheClose", {head({}), "hello"}, Done, "b.bin", "hello", nullptr},
        BodyCase{"ZeroLength", {head({"Content-Length: 0"})}, Done, "b.bin", "", nullptr},
        BodyCase{"Chunked", {chunkedResponse("HTTP/1.1 200 OK", {}, {{"hello", ";name=x"}, {" world", ""}})}, Done,
                 "b.bin", "hello world", nullptr},
        BodyCase{"ChunkSizeLineSplit", {kChunkedHead + "1", "a\r\n" + kAlphabet + "\r\n0\r\n\r\n"}, Done, "b.bin",
                 kAlphabet, nullptr},
        BodyCase{"ChunkSizeTooBig", {kChunkedHead + "5\r\nhello\r\n10000000000000000\r\nx"}, ChunkError,
                 "b.bin.Get", "hello", "Decoding chunk size failed !"},
        BodyCase{"ChunkDataWithoutCrLf", {kChunkedHead + "3\r\nabcXY"}, ChunkError, "b.bin.Get", "abc",
                 "Decoding chunk size failed !"},
        // Trailer fields are read and left alone; one with a bare LF is malformed.
        BodyCase{"ChunkedTrailer", {kChunkedHead + chunkedBody({{"hello", ""}}, {"X-T: 1"})}, Done, "b.bin",
                 "hello", nullptr},
        BodyCase{"ChunkedBadTrailer", {kChunkedHead + "5\r\nhello\r\n0\r\nX-T: 1\n\r\n"}, ChunkError, "b.bin.Get",
                 "hello", "Decoding chunk footer failed !"},
        BodyCase{"ChunkedCutInData", {kChunkedHead + "5\r\nhello\r\n6\r\n wo"}, Suspended, "b.bin.Get", "hello wo",
                 nullptr},
        // Complete only at the end of the trailer.
        BodyCase{"ChunkedCutAfterLastChunk", {kChunkedHead + "5\r\nhello\r\n0\r\n"}, Suspended, "b.bin.Get", "hello",
                 nullptr}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

class BodyScenario : public FetchScenario {};

// Bytes still buffered when the file is closed and that cannot reach the disk (a file size
// limit stands in for a full disk) leave the file short: never Done, kept as ".Get".
TEST_F(BodyScenario, FailedWriteAtTheCloseIsNoSuccess) {
#ifdef KORVANE_FILE_SIZE_LIMIT
  fetchOptions.retryCount = 1;
  const std::string body(60000, 'x');
  server.addConnection(ServerScript().respond(okResponse(body)));
  addEntry(url("/b.bin"));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 40000;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  runFetch();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_TRUE(logHas("API fclose() for b.bin.Get failed !"));
  EXPECT_FALSE(exists(folder / "b.bin"));
  EXPECT_EQ(readFile(folder / "b.bin.Get").size(), 40000u);
#else
  GTEST_SKIP() << "no file size limit here";
#endif
}

}  // namespace
