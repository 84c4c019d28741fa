// Several entries at once (/parallel:N): the real workers against routed servers that answer
// whatever connection a request comes on. Results, the written list and the "did" file stay in
// list order whatever order the entries end in; two entries of one local file never overlap; a
// stop keeps every running entry's partial for the next run; the shared state holds with eight
// workers (the ThreadSanitizer build runs these too).
#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/fetch_options.h"
#include "diag/log.h"
#include "scenario/fetch_scenario.h"
#include "urilist/fetch_result.h"
#include "urilist/list_file.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

const std::string kTag = "\"v1\"";
const std::string kModified = "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT";

// A body of size bytes that differs for every seed, so that a byte from another file shows.
std::string bodyOf(int seed, size_t size) {
  std::string body(size, '\0');
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (char& c : body) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char('a' + x % 26);
  }
  return body;
}

// The answer to request for body: 200, or 206 with the rest when it asks for a range; with
// pieceMs > 0 the body goes in pieces of 8 KiB with that pause after each.
ServerScript fileAnswer(const std::string& request, const std::string& body, int pieceMs) {
  size_t from = 0;
  const size_t range = request.find("\r\nRange: bytes=");
  if (range != std::string::npos) from = std::stoul(request.substr(range + 15));
  const std::string rest = body.substr(from < body.size() ? from : body.size());
  std::vector<std::string> headers = {"ETag: " + kTag, kModified, "Content-Length: " + std::to_string(rest.size())};
  if (range != std::string::npos)
    headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                      std::to_string(body.size()));
  ServerScript steps;
  steps.send(responseHead(range != std::string::npos ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK", headers));
  if (pieceMs > 0)
    steps.sendInPieces(rest, 8192, pieceMs);
  else
    steps.send(rest);
  return steps;
}

// The request line's target of a routed request.
std::string targetOf(const std::string& request) {
  const size_t from = request.find(' ') + 1;
  return request.substr(from, request.find(' ', from) - from);
}

// The most requests that were being answered at one time, from a server's route events.
int mostAtOnce(const std::vector<std::string>& events) {
  int now = 0, most = 0;
  for (const std::string& e : events) {
    now += e.compare(0, 6, "begin ") == 0 ? 1 : -1;
    if (now > most) most = now;
  }
  return most;
}

size_t positionOf(const std::vector<std::string>& events, const std::string& event) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i] == event) return i;
  return events.size();
}

// "<stem><i>.bin" ("/big3.bin" from "/big").
std::string numbered(const char* stem, int i) {
  std::string name = stem;
  name += std::to_string(i);
  name += ".bin";
  return name;
}

class ParallelScenario : public FetchScenario {
 protected:
  void SetUp() override {
    FetchScenario::SetUp();
    listFile = (folder / "list.lst").string();
  }

  // The list file of the URIs, loaded into the list as a front end loads it.
  void loadList(const std::vector<std::string>& uris) {
    std::string text;
    for (const std::string& uri : uris) text += uri + "\r\n";
    writeFile(listFile, text);
    ASSERT_EQ(loadListFile(listFile.c_str(), uriList, nullptr, nullptr), 1);
    ASSERT_EQ(uriList.count.load(), int32_t(uris.size()));
  }

  std::string listFile;
};

TEST_F(ParallelScenario, MixedAnswersSettleInListOrder) {
  fetchOptions.parallel = 4;
  const std::string a = bodyOf(1, 20000), c = bodyOf(3, 30000), slow = bodyOf(4, 64 * 1024), d = bodyOf(5, 9000),
                    e = bodyOf(6, 7000), f = bodyOf(7, 5000);
  server.setRouter([&](const std::string& request) {
    const std::string target = targetOf(request);
    ServerScript steps;
    if (target == "/a.bin") return fileAnswer(request, a, 0);
    if (target == "/moved") return steps.send(responseWithBody("HTTP/1.1 302 Found", {"Location: /c.bin"}, ""));
    if (target == "/c.bin") return fileAnswer(request, c, 0);
    if (target == "/slow.bin") return fileAnswer(request, slow, 60);  // eight pieces: the last one to end
    if (target == "/f.bin") return fileAnswer(request, f, 0);
    return steps.send(responseWithBody("HTTP/1.1 404 Not Found", {}, "gone\n"));
  });
  HttpTestServer& other = otherServer();
  other.setRouter(
      [&](const std::string& request) { return fileAnswer(request, targetOf(request) == "/d.bin" ? d : e, 0); });
  loadList({url("/a.bin"), url("/missing.bin"), url("/moved"), url("/slow.bin"), other.url("/d.bin"),
            other.url("/e.bin"), url("/f.bin")});
  runFetch();

  const int32_t wanted[] = {Done, Refused, Done, Done, Done, Done, Done};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(result(i), wanted[i]) << "entry " << i;
  EXPECT_EQ(httpStatus(1), 404);
  EXPECT_TRUE(readFile(folder / "a.bin") == a);
  EXPECT_TRUE(readFile(folder / "slow.bin") == slow);
  EXPECT_TRUE(readFile(folder / "d.bin") == d);
  EXPECT_TRUE(readFile(folder / "e.bin") == e);
  EXPECT_TRUE(readFile(folder / "f.bin") == f);
  EXPECT_EQ(readFile(folder / "missing.bin.err"), "gone\n");
  // The slow entry ended after later ones; the exit code is still the last entry's.
  const std::vector<std::string> events = server.routeEvents();
  EXPECT_LT(positionOf(events, "end /f.bin"), positionOf(events, "end /slow.bin"));
  EXPECT_EQ(runState.exitCode.load(), Done);
  EXPECT_LE(mostAtOnce(events), 4);
  EXPECT_GE(mostAtOnce(events), 2);

  // Every line an entry logs begins with its number after the time.
  const std::string log = logText();
  EXPECT_NE(log.find("] [4] Connect to 127.0.0.1"), std::string::npos);
  const std::regex slowLine(R"(^\[[^\]]*\] (.*/slow\.bin.*)$)");
  int slowLines = 0;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (!std::regex_search(line, m, slowLine)) continue;
    ++slowLines;
    EXPECT_EQ(m[1].str().compare(0, 4, "[4] "), 0) << line;
  }
  EXPECT_GE(slowLines, 1);

  // Written back: the fetched entries go to the "did" file in list order, the refused one stays.
  ASSERT_EQ(writeListFile(listFile.c_str(), uriList), LIST_WRITTEN);
  const std::string rest = readFile(listFile);
  EXPECT_EQ(rest.compare(0, url("/missing.bin").size() + 1, url("/missing.bin") + " "), 0) << rest;
  EXPECT_EQ(rest.find("\r\n"), rest.size() - 2) << rest;
  const std::string did = readFile(folder / "list.did");
  const std::string order[] = {url("/a.bin"),       url("/moved"),       url("/slow.bin"),
                               other.url("/d.bin"), other.url("/e.bin"), url("/f.bin")};
  size_t last = 0;
  for (const std::string& uri : order) {
    const size_t at = did.find(uri + " ");
    ASSERT_NE(at, std::string::npos) << uri;
    EXPECT_GE(at, last) << uri;
    last = at;
  }
}

TEST_F(ParallelScenario, TwoEntriesOfOneLocalFileNeverOverlap) {
  fetchOptions.parallel = 4;
  const std::string x = bodyOf(10, 40000), y = bodyOf(11, 30000), z = bodyOf(12, 1000);
  server.setRouter([&](const std::string& request) {
    const std::string target = targetOf(request);
    if (target == "/x/same.bin") return fileAnswer(request, x, 50);
    return fileAnswer(request, target == "/y/same.bin" ? y : z, 0);
  });
  loadList({url("/x/same.bin"), url("/y/same.bin"), url("/z.bin")});
  runFetch();

  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(result(2), Done);
  const std::vector<std::string> events = server.routeEvents();
  // The second entry of same.bin asks only once the first has its answer whole; the entry
  // after it does not wait.
  EXPECT_LT(positionOf(events, "end /x/same.bin"), positionOf(events, "begin /y/same.bin"));
  EXPECT_LT(positionOf(events, "end /z.bin"), positionOf(events, "end /x/same.bin"));
  EXPECT_TRUE(readFile(folder / "same.bin") == y);
  EXPECT_FALSE(exists(folder / "same.bin.Get"));
}

TEST_F(ParallelScenario, StopKeepsEveryRunningPartialForTheNextRun) {
  fetchOptions.parallel = 4;
  std::vector<std::string> bodies;
  std::vector<std::string> uris;
  for (int i = 0; i < 6; ++i) {
    bodies.push_back(bodyOf(20 + i, 200 * 1024));
    uris.push_back(url(numbered("/big", i)));
  }
  std::atomic<bool> slow{true};
  server.setRouter([&](const std::string& request) {
    const std::string target = targetOf(request);
    const int i = target[4] - '0';
    return fileAnswer(request, bodies[size_t(i)], slow ? 40 : 0);
  });
  loadList(uris);
  startRun();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(waitForEvent("progress:" + std::to_string(i))) << i;
  runState.stopRequested = 1;
  noteCancel(0);
  finishRun();

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result(i), Suspended);
    const std::string name = numbered("big", i);
    ASSERT_TRUE(exists(folder / (name + ".Get")));
    const std::string part = readFile(folder / (name + ".Get"));
    EXPECT_LT(part.size(), bodies[size_t(i)].size());
    EXPECT_TRUE(part == bodies[size_t(i)].substr(0, part.size()));
    EXPECT_FALSE(exists(folder / name));
  }
  EXPECT_EQ(result(4), None);
  EXPECT_EQ(result(5), None);
  EXPECT_EQ(logCount("canceled !"), 1u);

  slow = false;
  runFetch();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::string name = numbered("big", i);
    EXPECT_EQ(result(i), Done);
    EXPECT_TRUE(readFile(folder / name) == bodies[size_t(i)]);
    EXPECT_FALSE(exists(folder / (name + ".Get")));
    EXPECT_FALSE(exists(folder / (name + ".ETag")));
  }
  // The partials were continued, not fetched again whole.
  int ranged = 0;
  for (const std::string& request : server.requests()) ranged += request.find("\r\nRange: bytes=") != std::string::npos;
  EXPECT_EQ(ranged, 4);
}

TEST_F(ParallelScenario, EightWorkersShareCookiesConnectionsAndTheLog) {
  fetchOptions.parallel = 8;
  fetchOptions.keepAlive = 1;
  HttpTestServer& other = otherServer();
  std::vector<std::string> uris;
  for (int i = 0; i < 40; ++i) uris.push_back((i % 3 == 2 ? other : server).url(numbered("/n", i)));
  std::atomic<int> withCookie{0};
  auto router = [&](const std::string& request) {
    const std::string target = targetOf(request);
    if (request.find("\r\nCookie: ") != std::string::npos) ++withCookie;
    const int i = std::stoi(target.substr(2));
    ServerScript steps;
    steps.send(responseWithBody("HTTP/1.1 200 OK",
                                {"Set-Cookie: c" + std::to_string(i % 5) + "=" + std::to_string(i), kModified},
                                bodyOf(100 + i, size_t(1000 + 97 * i))));
    return steps;
  };
  server.setRouter(router);
  other.setRouter(router);
  loadList(uris);
  runFetch();

  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result(i), Done);
    EXPECT_TRUE(readFile(folder / numbered("n", i)) == bodyOf(100 + i, size_t(1000 + 97 * i)));
  }
  EXPECT_GT(withCookie.load(), 0);
  // Kept connections carried several entries each, never more than eight at once.
  EXPECT_LT(server.connectionCount() + other.connectionCount(), 40);
  EXPECT_LE(mostAtOnce(server.routeEvents()) + mostAtOnce(other.routeEvents()), 8 * 2);
  // Whole lines only: every line of the log holds one time, at its start (a response head
  // is one line too).
  const std::string log = logText();
  const std::regex time(R"(\[\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d\.\d{3}\] )");
  int lines = 0;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    ++lines;
    const auto times = std::distance(std::sregex_iterator(line.begin(), line.end(), time), std::sregex_iterator());
    EXPECT_EQ(times, 1) << line.substr(0, 200);
    EXPECT_EQ(line.compare(0, 1, "["), 0) << line.substr(0, 200);
  }
  EXPECT_GT(lines, 40 * 4);
}

}  // namespace
