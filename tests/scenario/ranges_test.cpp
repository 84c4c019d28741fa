// Scenarios of one entry over several connections (/conn:): the split of a large first answer
// into ranges asked with Range and If-Range, and the fallbacks that never splice: a server
// that ignores the range, another entity behind a range, a range from another offset.
#include "scenario/fetch_scenario.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "config/fetch_options.h"
#include "urilist/fetch_result.h"

namespace {

constexpr size_t kLength = 4 * 1024 * 1024;
constexpr size_t kQuarter = kLength / 4;
const char kTag[] = "\"e1\"";
const char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

// Bytes that differ at every offset and between the two entities (seed).
std::string entity(unsigned seed) {
  std::string bytes(kLength, '\0');
  uint32_t x = 2463534242u + seed;
  for (size_t i = 0; i < kLength; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = char(x);
  }
  return bytes;
}

// The "Range: bytes=" value of a request ("" when none) and its first byte (-1 when none).
std::string rangeOf(const std::string& request) {
  const size_t at = request.find("\r\nRange: bytes=");
  if (at == std::string::npos) return "";
  const size_t from = at + 15;
  return request.substr(from, request.find("\r\n", from) - from);
}
long long rangeFirst(const std::string& request) {
  const std::string range = rangeOf(request);
  return range.empty() ? -1 : std::stoll(range);
}

std::string entityHeaders(const char* tag) {
  return std::string("ETag: ") + tag + "\r\nLast-Modified: " + kDate + "\r\nAccept-Ranges: bytes";
}

// A 206 of bytes first..last of body (Content-Range as given by from).
std::string partialAnswer(const std::string& body, long long from, long long last, const char* tag) {
  char range[96];
  std::snprintf(range, sizeof range, "Content-Range: bytes %lld-%lld/%zu", from, last, body.size());
  return responseWithBody("HTTP/1.1 206 Partial Content", {entityHeaders(tag), range},
                          body.substr(size_t(from), size_t(last - from + 1)));
}

class RangesScenario : public FetchScenario {
 protected:
  void SetUp() override {
    FetchScenario::SetUp();
    fetchOptions.connections = 4;
    addEntry(url("/r.bin"));
  }
  // The first connection answers 200 with the whole entity, slowly enough that the other
  // ranges are asked while it runs; every further connection answers as extra says.
  void serve(const std::string& body, std::function<std::string(const std::string&)> extra) {
    server.addConnection(
        ServerScript()
            .expectRequest()
            .send(responseHead("HTTP/1.1 200 OK", {entityHeaders(kTag), "Content-Length: " + std::to_string(kLength)}))
            .sendInPieces(body, 65536, 20));
    server.setRepeatScript(ServerScript().answer(std::move(extra)));
  }
  // The ranges asked after the first request, in order of their first byte.
  std::vector<std::string> extraRanges() const {
    std::vector<std::string> ranges;
    const std::vector<std::string> all = server.requests();
    for (size_t i = 1; i < all.size(); ++i) ranges.push_back(rangeOf(all[i]));
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }
};

// Each range of the same entity as the server has it.
std::string rangeAnswer(const std::string& body, const std::string& request) {
  const std::string range = rangeOf(request);
  if (range.empty()) return okResponse(body, {entityHeaders(kTag)});
  const long long first = std::stoll(range);
  const std::string lastText = range.substr(range.find('-') + 1);
  const long long last = lastText.empty() ? static_cast<long long>(body.size()) - 1 : std::stoll(lastText);
  return partialAnswer(body, first, last, kTag);
}

TEST_F(RangesScenario, FourRangesByteExactWithRangeAndIfRange) {
  const std::string body = entity(1);
  serve(body, [&](const std::string& request) { return rangeAnswer(body, request); });
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(readFile(folder / "r.bin") == body);
  EXPECT_FALSE(exists(folder / "r.bin.Get"));
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
  EXPECT_EQ(rangeOf(server.request(0)), "");
  EXPECT_EQ(extraRanges(), (std::vector<std::string>{"1048576-2097151", "2097152-3145727", "3145728-4194303"}));
  const std::vector<std::string> all = server.requests();
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_NE(all[i].find("\r\nIf-Range: \"e1\"\r\n"), std::string::npos) << all[i];
    EXPECT_EQ(all[i].find("If-Unmodified-Since"), std::string::npos) << all[i];
  }
  EXPECT_EQ(logCount("Fetch r.bin.Get in 4 ranges over 4 connections."), 1u);
}

// A refused range stops the extra connections and the entry goes on over one: while the first
// connection still runs, it fetches the rest; nothing is spliced, and the log says so once.
struct FallbackCase {
  const char* name;
  int bad;   // which extra answer (in order of arrival) is not the range asked for
  int kind;  // 0: 200 with the whole entity; 1: a 206 from 100 bytes further on; 2: 503; 3: 200 late
};

class RangesFallback : public RangesScenario, public testing::WithParamInterface<FallbackCase> {};

// With several workers the extra connections count against their limit of connections in
// all: two workers leave one extra connection, which fetches the other ranges in turn.
TEST_F(RangesScenario, ExtraConnectionsStayWithinTheWorkersLimit) {
  fetchOptions.parallel = 2;
  const std::string body = entity(1);
  serve(body, [&](const std::string& request) { return rangeAnswer(body, request); });
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(readFile(folder / "r.bin") == body);
  // The one extra connection asks for the ranges in turn over one kept connection; a range
  // asked when the test server had already closed it is asked again on a new one.
  std::vector<std::string> asked = extraRanges();
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"1048576-2097151", "2097152-3145727", "3145728-4194303"}));
  EXPECT_EQ(logCount("Fetch r.bin.Get in 4 ranges over 2 connections."), 1u);
}

TEST_P(RangesFallback, GoesOnOverOneConnectionByteExact) {
  const FallbackCase& c = GetParam();
  const std::string body = entity(2);
  std::atomic<int> answers{0};
  serve(body, [&](const std::string& request) {
    if (answers++ != c.bad) return rangeAnswer(body, request);
    if (c.kind == 0) return okResponse(body, {entityHeaders(kTag)});
    if (c.kind == 3) {
      // Only once the first connection is past its range (and closed): the next attempt goes
      // on from the first byte not done.
      server.waitForFinished(1, 10000);
      return okResponse(body, {entityHeaders(kTag)});
    }
    const long long first = rangeFirst(request);
    if (c.kind == 1) return partialAnswer(body, first + 100, first + 100 + kQuarter - 1, kTag);
    return responseWithBody("HTTP/1.1 503 Busy", {}, "busy");
  });
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(readFile(folder / "r.bin") == body);
  EXPECT_EQ(logCount("the extra connections stop and the download goes on over one."), 1u);
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
  // Refused while the first connection still runs (as a rule) nothing is asked again; refused
  // after its range, the next attempt asks once for the rest from the first byte not done.
  EXPECT_LE(server.requestCount(), 5);
  if (c.kind == 3) {
    EXPECT_EQ(server.requestCount(), 5);
  }
  if (server.requestCount() == 5) {
    EXPECT_EQ(rangeOf(server.request(4)).back(), '-');
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, RangesFallback,
                         testing::Values(FallbackCase{"WholeEntityOnTheSecondConnection", 0, 0},
                                         FallbackCase{"RangeFromAnotherOffset", 1, 1}, FallbackCase{"ServerBusy", 2, 2},
                                         FallbackCase{"WholeEntityAfterTheFirstRange", 0, 3}),
                         [](const testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// The entity changes between the first answer and the third range: its bytes are never
// written beside the old ones; the download starts over and fetches the new entity whole.
TEST_F(RangesScenario, AnotherEntityBehindTheThirdRangeStartsOver) {
  const std::string oldBody = entity(3);
  const std::string newBody = entity(4);
  serve(oldBody, [&](const std::string& request) {
    const long long first = rangeFirst(request);
    if (first < 0) return okResponse(newBody, {entityHeaders("\"e2\"")});
    if (first == static_cast<long long>(2 * kQuarter))
      return partialAnswer(newBody, first, first + static_cast<long long>(kQuarter) - 1, "\"e2\"");
    return rangeAnswer(oldBody, request);
  });
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(readFile(folder / "r.bin") == newBody);
  EXPECT_EQ(logCount("another entity answered, so the download starts over on one connection."), 1u);
  // The third range was asked; the other extra ranges may not have been by the time it
  // answered. The last request asks for the whole entity, once.
  const std::vector<std::string> all = server.requests();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& r) { return rangeFirst(r) == static_cast<long long>(2 * kQuarter); }),
            1);
  EXPECT_EQ(rangeOf(all.back()), "");
  EXPECT_EQ(std::count_if(all.begin() + 1, all.end(), [](const std::string& r) { return rangeOf(r).empty(); }), 1);
}

// A partial fetched in ranges goes on in a later run, with or without /conn:, from where each
// range stopped: the first over the attempt's connection, the others over the extra ones or one
// after another, and nothing that the record says is there is asked again.
class RangesResume : public RangesScenario, public testing::WithParamInterface<uint32_t> {};

TEST_P(RangesResume, ContinuesEveryRangeNotDone) {
  fetchOptions.connections = GetParam();
  const std::string body = entity(5);
  struct RangeDone {
    size_t start, end, done;
  } const ranges[] = {{0, kQuarter, 300000},
                      {kQuarter, 2 * kQuarter, kQuarter},
                      {2 * kQuarter, 3 * kQuarter, 0},
                      {3 * kQuarter, kLength, 5000}};
  std::string partial(kLength - kQuarter + 5000, '\0');  // the last range's first bytes end the file
  std::string record = "Korvane partial 2\nURI " + url("/r.bin") + "\nETag \"e1\"\nModified 1994-11-06 08:49:37\n" +
                       "Length " + std::to_string(kLength) + "\n";
  for (const RangeDone& r : ranges) {
    partial.replace(r.start, r.done, body, r.start, r.done);
    record += "Range " + std::to_string(r.start) + " " + std::to_string(r.end) + " " + std::to_string(r.done) + "\n";
  }
  writeFile(folder / "r.bin.Get", partial);
  writeFile(folder / "r.bin.ETag", record);
  server.setRepeatScript(ServerScript().answer([&](const std::string& request) { return rangeAnswer(body, request); }));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(readFile(folder / "r.bin") == body);
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
  std::vector<std::string> asked;
  for (const std::string& request : server.requests()) asked.push_back(rangeOf(request));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"2097152-3145727", "300000-", "3150728-4194303"}));
}

INSTANTIATE_TEST_SUITE_P(Connections, RangesResume, testing::Values(0u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return info.param ? "OverFourConnections" : "WithoutConn";
                         });

}  // namespace
