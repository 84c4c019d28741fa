// Scenarios of resuming: the validators a partial file or a local copy brings, what 206, 200
// and 412 do to the partial file, the changed entity tag question, and HTTP/1.0.
#include "scenario/fetch_scenario.h"

#include <algorithm>
#include <thread>

#include "config/fetch_options.h"
#include "diag/log.h"
#include "platform/files.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

const char kPartialDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

const char kRecordDate[] = "1994-11-06 08:49:37";  // kPartialDate as a record keeps it

class ResumeScenario : public FetchScenario {
 protected:
  // "r.bin.Get" with "hello" beside tagFile as its ".ETag" file (none when empty), dated
  // 2030-01-02 03:04:05 as a kill leaves it: the time of the last write, not the server's.
  void writePartial(const std::string& tagFile) {
    writeFile(folder / "r.bin.Get", "hello");
    if (!tagFile.empty()) writeFile(folder / "r.bin.ETag", tagFile);
    ASSERT_EQ(setFileTime("r.bin.Get", fileTimeOf(2030, 1, 2, 3, 4, 5)), 1);
  }
  // The record of "r.bin" from this test's server, of a 10-byte entity dated kPartialDate.
  std::string record(const std::string& tag, const std::string& modified = kRecordDate) const {
    return partialRecord(url("/r.bin"), tag, modified, 10);
  }
  static std::string continuation(std::vector<std::string> headers = {}) {
    headers.push_back("Content-Range: bytes 5-9/10");
    return responseWithBody("HTTP/1.1 206 Partial Content", headers, "world");
  }
};

struct ValidatorCase {
  const char* name;
  const char* tag;         // the record's tag
  const char* modified;    // the record's date
  const char* validators;  // the request's lines after Host, up to Connection
};

class ResumeWithRecord : public ResumeScenario, public testing::WithParamInterface<ValidatorCase> {};

// Range always; If-Range only for a strong tag that is not marked; If-Unmodified-Since with the
// server's date from the record, never the partial file's own time.
TEST_P(ResumeWithRecord, SendsTheValidatorsOfTheRecord) {
  const ValidatorCase& c = GetParam();
  writePartial(record(c.tag, c.modified));
  server.addConnection(ServerScript().respond(continuation()));
  addEntry(url("/r.bin"));
  runFetch();
  const std::string request = server.request(0);
  const size_t from = request.find("\r\n", request.find("\r\nHost: ") + 2) + 2;
  EXPECT_EQ(request.substr(from, request.find("Connection:") - from), c.validators);
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "helloworld");
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
}

INSTANTIATE_TEST_SUITE_P(
    Records, ResumeWithRecord,
    testing::Values(ValidatorCase{"StrongTagAndDate", "\"abc\"", kRecordDate,
                                  "Range: bytes=5-\r\nIf-Range: \"abc\"\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 "
                                  "08:49:37 GMT\r\n"},
                    ValidatorCase{"StrongTagAlone", "\"abc\"", "", "Range: bytes=5-\r\nIf-Range: \"abc\"\r\n"},
                    ValidatorCase{"DateAlone", "", kRecordDate,
                                  "Range: bytes=5-\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
                    ValidatorCase{"Weak", "W/\"abc\"", kRecordDate,
                                  "Range: bytes=5-\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
                    ValidatorCase{"MarkedToBeIgnored", "!\"abc\"", kRecordDate,
                                  "Range: bytes=5-\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"}),
    caseName<ValidatorCase>);

// The whole new entity that replaces a partial file gets a record of its own: an old
// record's '!' mark is not carried over to the new tag.
TEST_F(ResumeScenario, NewBodyGetsARecordOfItsOwn) {
  fetchOptions.retryCount = 1;
  writePartial(record("!\"abc\""));
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 10", "ETag: \"new\"",
                                                                  "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"}) +
                                 "HEL")
                           .close());
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), Suspended);
  EXPECT_EQ(readFile(folder / "r.bin.Get"), "HEL");
  EXPECT_EQ(readFile(folder / "r.bin.ETag"), partialRecord(url("/r.bin"), "\"new\"", "2024-01-01 00:00:00", 10));
}

struct TagFileCase {
  const char* name;
  std::string tagFile;  // an earlier version's ".ETag" file ("" none)
  bool continued;
  std::string logLine;
};

class OldTagFile : public ResumeScenario, public testing::WithParamInterface<TagFileCase> {};

// An earlier version's file names no URI and its partial file's time may be a kill's: only
// its strong tag, which the server checks in If-Range, continues the partial file. Any other
// old partial file is fetched whole, and the log says why.
TEST_P(OldTagFile, ContinuesOnlyWithAStrongTag) {
  const TagFileCase& c = GetParam();
  writePartial(c.tagFile);
  server.addConnection(ServerScript().respond(c.continued ? continuation() : okResponse("HELLOWORLD")));
  addEntry(url("/r.bin"));
  runFetch();
  const std::string request = server.request(0);
  EXPECT_EQ(request.find("If-Unmodified-Since:"), std::string::npos);
  if (c.continued) {
    EXPECT_NE(request.find("\r\nRange: bytes=5-\r\nIf-Range: \"abc\"\r\n"), std::string::npos);
  } else {
    EXPECT_EQ(request.find("Range:"), std::string::npos);
  }
  EXPECT_TRUE(logHas(c.logLine)) << c.logLine;
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), c.continued ? "helloworld" : "HELLOWORLD");
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
  EXPECT_FALSE(exists(folder / "r.bin.Get"));
}

const std::string kTag62 = "\"" + std::string(62, 't') + "\"";
const char kUnchecked[] =
    "Suspended file r.bin.Get has no entity tag or date the server could check, so it is not continued.";
INSTANTIATE_TEST_SUITE_P(
    Tags, OldTagFile,
    testing::Values(TagFileCase{"Strong", "\"abc\"", true, "Retrieve previous ETag \"abc\"."},
                    TagFileCase{"MarkedToBeIgnored", "!\"abc\"", false, kUnchecked},
                    TagFileCase{"Weak", "W/\"abc\"", false, kUnchecked},
                    TagFileCase{"Invalid", "abc", false,
                                "Suspended file r.bin.Get has no readable record, so it is not continued."},
                    // 65 bytes: the mark and a 64-byte tag are read back whole.
                    TagFileCase{"LongestMarked", "!" + kTag62, false,
                                "Retrieve previous ETag " + kTag62 + " but ignore."},
                    TagFileCase{"None", "", false,
                                "Suspended file r.bin.Get has no record of what it was fetched from, so it is not "
                                "continued."}),
    caseName<TagFileCase>);

// The entity changed on the server after the partial file's record was written, then the run
// was killed (the partial file's time is the kill's): the resume asks with the server's own
// date, which the changed entity fails, and the whole new entity replaces the partial file.
TEST_F(ResumeScenario, EntityChangedBeforeAKillIsNotJoined) {
  fetchOptions.retryCount = 1;
  writePartial(record(""));
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 412 Precondition Failed", {}, "")));
  server.addConnection(ServerScript().respond(okResponse("NEWVERSION")));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_NE(server.request(0).find("\r\nRange: bytes=5-\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"),
            std::string::npos);
  EXPECT_EQ(server.request(1).find("Range:"), std::string::npos);
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "NEWVERSION");
}

// A partial file fetched from one URI is never continued by another that has the same local
// name: not after a stop, and not when a kill left it with another page's placeholder name.
TEST_F(ResumeScenario, PartialFileOfAnotherUriIsNotContinued) {
  const std::string body(300000, 'a');
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 600000", "ETag: \"a\""}) + body)
                           .stall());
  addEntry(url("/mid.bin"));
  startRun();
  ASSERT_TRUE(waitForStatus("Writing local file mid.bin."));
  for (int i = 0; i < 500 && !exists(folder / "mid.bin.ETag"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  runState.stopRequested = 1;
  finishRun();
  ASSERT_EQ(result(0), Suspended);
  ASSERT_TRUE(exists(folder / "mid.bin.Get"));
  runState.stopRequested = 0;

  otherServer().addConnection(ServerScript().respond(okResponse("the other mid.bin", {"ETag: \"a\""})));
  setResult(0, Ignored);
  addEntry(otherServer().url("/mid.bin"));
  runFetch();
  EXPECT_EQ(otherServer().request(0).find("Range:"), std::string::npos);
  EXPECT_TRUE(logHas("Suspended file mid.bin.Get was fetched from " + url("/mid.bin") + ", not " +
                     otherServer().url("/mid.bin") + ", so it is not continued."));
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(readFile(folder / "mid.bin"), "the other mid.bin");
  EXPECT_FALSE(exists(folder / "mid.bin.Get"));
  EXPECT_FALSE(exists(folder / "mid.bin.ETag"));
}

TEST_F(ResumeScenario, PlaceholderPartialOfAnotherPageIsNotContinued) {
  const std::string page = "<title>Second</title><p>the second page</p>";
  writeFile(folder / "KorvaneUnknownTitle.Get", "<title>First</title><p>the fir");
  writeFile(folder / "KorvaneUnknownTitle.ETag", partialRecord(url("/first/"), "\"p\"", kRecordDate, 1000));
  server.addConnection(ServerScript().respond(okResponse(page, {"ETag: \"p\""})));
  addEntry(url("/second/"));
  runFetch();
  EXPECT_EQ(server.request(0).find("Range:"), std::string::npos);
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "Second.htm"), page);
  EXPECT_FALSE(exists(folder / "KorvaneUnknownTitle.Get"));
}

// A partial file of a redirect's target is left alone by the request to the entry's own URI,
// and continued by the request to the target.
TEST_F(ResumeScenario, PartialFileOfARedirectTargetIsContinuedAfterTheRedirect) {
  writeFile(folder / "r.bin.Get", "hello");
  writeFile(folder / "r.bin.ETag", partialRecord(url("/files/r.bin"), "\"abc\"", kRecordDate, 10));
  server.addConnection(
      ServerScript().respond(responseHead("HTTP/1.1 302 Found", {"Location: /files/r.bin", "Content-Length: 0"})));
  server.addConnection(ServerScript().respond(continuation({"ETag: \"abc\""})));
  addEntry(url("/get?id=1<r.bin>"));
  runFetch();
  EXPECT_EQ(server.request(0).find("Range:"), std::string::npos);
  EXPECT_NE(server.request(1).find("\r\nRange: bytes=5-\r\nIf-Range: \"abc\"\r\n"), std::string::npos);
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "helloworld");
}

struct PartialAnswerCase {
  const char* name;
  std::vector<std::string> headers;  // of the 206 answer with the body "world"
  const char* why;                   // in the log line
};

class UnfitPartialAnswer : public ResumeScenario, public testing::WithParamInterface<PartialAnswerCase> {};

// A 206 that does not continue the partial file of its record is not spliced: the partial file
// is dropped and the entity fetched whole in the same run, at no cost of an attempt.
TEST_P(UnfitPartialAnswer, IsDroppedForAWholeFetch) {
  const PartialAnswerCase& c = GetParam();
  fetchOptions.retryCount = 1;
  writePartial(record("\"abc\""));
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 206 Partial Content", c.headers, "world")));
  server.addConnection(ServerScript().respond(okResponse("HELLOWORLD", {"ETag: \"new\""})));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_TRUE(logHas(std::string("Partial answer does not continue r.bin.Get (") + c.why +
                     "): the suspended file is dropped and the whole entity fetched."));
  ASSERT_EQ(server.requestCount(), 2);
  EXPECT_EQ(server.request(1).find("Range:"), std::string::npos);
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "HELLOWORLD");
  EXPECT_FALSE(exists(folder / "r.bin.Get"));
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnfitPartialAnswer,
    testing::Values(
        PartialAnswerCase{
            "OtherTag", {"Content-Range: bytes 5-9/10", "ETag: \"xyz\""}, "entity tag \"xyz\", not \"abc\""},
        PartialAnswerCase{"OlderEntityPutBack",
                          {"Content-Range: bytes 5-9/10", "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT"},
                          "Last-Modified 1994-11-05 08:49:37, not 1994-11-06 08:49:37"},
        PartialAnswerCase{"FromTheStart", {"Content-Range: bytes 0-4/10", "ETag: \"abc\""}, "range from 0, not 5"},
        PartialAnswerCase{"PastTheEnd", {"Content-Range: bytes 6-9/10"}, "range from 6, not 5"},
        PartialAnswerCase{"NoContentRange", {"ETag: \"abc\""}, "range from -1, not 5"},
        PartialAnswerCase{"OtherTotal", {"Content-Range: bytes 5-9/11", "ETag: \"abc\""}, "entity length 11, not 10"}),
    caseName<PartialAnswerCase>);

TEST_F(ResumeScenario, OkAnswerReplacesThePartialFile) {
  writePartial(record("\"abc\""));
  server.addConnection(ServerScript().respond(okResponse("HELLOWORLD", {"ETag: \"abc\""})));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "HELLOWORLD");
  EXPECT_FALSE(exists(folder / "r.bin.Get"));
  EXPECT_TRUE(logHas("Create local file r.bin.Get."));
  EXPECT_TRUE(frontRecord().boxTimeouts.empty());  // no question
}

// A partial file taken over that cannot be opened for writing (a folder of that name stands in
// for it) gets its ".Get" name back and is never left behind as a complete-looking copy.
TEST_F(ResumeScenario, PartialFileThatCannotBeOpenedKeepsItsGetName) {
  std::filesystem::create_directory(folder / "r.bin.Get");
  server.addConnection(ServerScript().respond(okResponse("HELLOWORLD")));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_TRUE(logHas("API fopen(r.bin.Get) failed !"));
  EXPECT_TRUE(exists(folder / "r.bin.Get"));
  EXPECT_FALSE(exists(folder / "r.bin"));
}

TEST_F(ResumeScenario, PreconditionFailedDeletesThePartialFileAndRetriesForFree) {
  fetchOptions.retryCount = 1;
  writePartial(record("\"abc\""));
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 412 Precondition Failed", {}, "")));
  server.addConnection(ServerScript().respond(okResponse("whole file")));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(logHas("Delete suspended file r.bin.Get which causes response 412 so retry."));
  EXPECT_EQ(server.request(1).find("Range:"), std::string::npos);
  EXPECT_EQ(readFile(folder / "r.bin"), "whole file");
  EXPECT_FALSE(exists(folder / "r.bin.err"));
}

struct QuestionCase {
  const char* name;
  const char* lastModified;
  int answer;
  bool asked;
  const char* content;
};

class ChangedTag : public ResumeScenario, public testing::WithParamInterface<QuestionCase> {};

// A 200 with another tag whose date is not later than the partial file's: the user decides.
TEST_P(ChangedTag, AsksWhenTheDateDidNotMove) {
  const QuestionCase& c = GetParam();
  fetchOptions.retryCount = 1;
  frontRecord().answer = c.answer;
  writePartial(record("\"old\""));
  server.addConnection(ServerScript().respond(
      okResponse("brand new!", {"ETag: \"new\"", std::string("Last-Modified: ") + c.lastModified})));
  server.addConnection(ServerScript().respond(continuation({"ETag: \"new\""})));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), c.content);
  const std::vector<std::string> seen = events();
  const bool asked = std::find(seen.begin(), seen.end(),
                               "box:127.0.0.1/r.bin\n はエンティティタグが異なりますが日付は更新されていません!\n"
                               "エンティティタグを無視してこのまま取得を続行しますか(Y)、始めから取得をやり直しますか(N)?") !=
                     seen.end();
  EXPECT_EQ(asked, c.asked);
  if (c.answer == 6 && c.asked) {
    // Yes: the tag is marked, and the next attempt continues without If-Range.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_NE(server.request(1).find("Range: bytes=5-\r\nIf-Unmodified-Since:"), std::string::npos);
    EXPECT_TRUE(logHas("Retrieve previous ETag \"new\" but ignore."));
  } else {
    EXPECT_EQ(server.requestCount(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ChangedTag,
                         testing::Values(QuestionCase{"Yes", kPartialDate, 6, true, "helloworld"},
                                         QuestionCase{"No", kPartialDate, 7, true, "brand new!"},
                                         QuestionCase{"LaterDateAsksNothing", "Fri, 01 Jan 2100 00:00:00 GMT", 6, false,
                                                      "brand new!"}),
                         [](const testing::TestParamInfo<QuestionCase>& info) { return std::string(info.param.name); });

TEST_F(ResumeScenario, FileAndPartialFileTogetherAreAConflict) {
  writeFile(folder / "r.bin", "older copy");
  writePartial(record("\"abc\""));
  server.addConnection(ServerScript().respond(okResponse("fresh")));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_TRUE(logHas("Detect conflicting existece of both file r.bin and r.bin.Get !"));
  EXPECT_TRUE(logHas("Delete previous suspended file r.bin.Get."));
  EXPECT_EQ(server.request(0).find("If-"), std::string::npos);
  EXPECT_EQ(server.request(0).find("Range:"), std::string::npos);
  EXPECT_EQ(readFile(folder / "r.bin"), "fresh");
  EXPECT_FALSE(exists(folder / "r.bin.Get"));
}

TEST_F(ResumeScenario, Http10OptionDeletesThePartialFile) {
  fetchOptions.useHttp10 = 1;
  writePartial(record("\"abc\""));
  server.addConnection(ServerScript().respond(okResponse("HELLOWORLD")));
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_TRUE(logHas("Delete previous suspended file r.bin.Get."));
  EXPECT_EQ(server.request(0).find("Range:"), std::string::npos);
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "HELLOWORLD");
}

struct Http10AnswerCase {
  const char* name;
  bool cutShort;
  int32_t result;
};

class Http10Answer : public ResumeScenario, public testing::WithParamInterface<Http10AnswerCase> {};

// An HTTP/1.0 server ignores the range: the whole entity replaces the partial file, and a
// cut-short one cannot be resumed, so nothing is kept.
TEST_P(Http10Answer, ReplacesThePartialFile) {
  fetchOptions.retryCount = 1;
  writePartial(record("\"abc\""));
  const std::string head = responseHead("HTTP/1.0 200 OK", {"Content-Length: 10"});
  server.addConnection(
      ServerScript().expectRequest().send(GetParam().cutShort ? head + "HELL" : head + "HELLOWORLD").close());
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), GetParam().result);
  EXPECT_FALSE(exists(folder / "r.bin.Get"));
  if (GetParam().cutShort) {
    EXPECT_FALSE(exists(folder / "r.bin"));
    EXPECT_TRUE(logHas("Delete suspended file r.bin.Get because host respnses HTTP/1.0."));
  }
  else {
    EXPECT_EQ(readFile(folder / "r.bin"), "HELLOWORLD");
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, Http10Answer,
                         testing::Values(Http10AnswerCase{"Complete", false, Done},
                                         Http10AnswerCase{"CutShort", true, NotResumable}),
                         [](const testing::TestParamInfo<Http10AnswerCase>& info) { return std::string(info.param.name); });

// A 206 from an HTTP/1.0 server continued the partial file: cut short, all of it stays for a resume.
TEST_F(ResumeScenario, Http10PartialAnswerCutShortKeepsThePartialFile) {
  fetchOptions.retryCount = 1;
  writePartial(record("\"abc\""));
  server.addConnection(
      ServerScript()
          .expectRequest()
          .send(responseHead("HTTP/1.0 206 Partial Content", {"Content-Range: bytes 5-9/10", "Content-Length: 5"}) +
                "wo")
          .close());
  addEntry(url("/r.bin"));
  runFetch();
  EXPECT_EQ(result(0), Suspended);
  EXPECT_EQ(readFile(folder / "r.bin.Get"), "hellowo");
  EXPECT_FALSE(exists(folder / "r.bin"));
}

struct ModifiedSinceCase {
  const char* name;
  const char* localFile;     // created before the run, dated 1994-11-06 08:49:37; null: none
  const char* ifModifiedSince;  // the line's date, or null when the request has none
};

class ModifiedSince : public ResumeScenario, public testing::WithParamInterface<ModifiedSinceCase> {};

// The entry's date asks only when no file of its name is there; a local copy asks with its own.
TEST_P(ModifiedSince, DateOfTheEntryOrOfTheLocalCopy) {
  const ModifiedSinceCase& c = GetParam();
  if (c.localFile) {
    writeFile(folder / c.localFile, "local");
    ASSERT_EQ(setFileTime(c.localFile, fileTimeOf(1994, 11, 6, 8, 49, 37)), 1);
  }
  server.addConnection(ServerScript().respond(responseHead("HTTP/1.1 304 Not Modified")));
  addEntry(url("/m.bin"));
  setModifiedSince(0, fileTimeOf(2001, 2, 3, 4, 5, 6));
  runFetch();
  const std::string request = server.request(0);
  if (c.ifModifiedSince) {
    EXPECT_NE(request.find(std::string("\r\nIf-Modified-Since: ") + c.ifModifiedSince + "\r\n"), std::string::npos);
    EXPECT_EQ(result(0), NotModified);
  } else {
    EXPECT_EQ(request.find("If-Modified-Since:"), std::string::npos);
  }
  EXPECT_EQ(exists(folder / "m.bin"), c.localFile && std::string(c.localFile) == "m.bin");
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ModifiedSince,
    testing::Values(ModifiedSinceCase{"NoLocalFile", nullptr, "Sat, 03 Feb 2001 04:05:06 GMT"},
                    ModifiedSinceCase{"LocalCopy", "m.bin", "Sun, 06 Nov 1994 08:49:37 GMT"},
                    ModifiedSinceCase{"OnlyAnErrFile", "m.bin.err", nullptr}),
    [](const testing::TestParamInfo<ModifiedSinceCase>& info) { return std::string(info.param.name); });

// What the local files give the request, looked at with the log written and without it:
// without it the look asks only what the request depends on, and must come to the same.
struct LookCase {
  const char* name;
  std::vector<const char*> files;  // of "r.bin", ".Get", ".ETag" (its record), ".err"
  bool entryDate;                  // the entry asks for a file newer than a date of its own
  const char* validators;          // the request's lines after Host, up to Connection
  const char* body;                // the answer's body ("" for a 304)
  std::vector<const char*> left;   // the names beside r.bin after the run
};
struct LookRun {
  LookCase look;
  bool logged;
};

class LocalLook : public ResumeScenario, public testing::WithParamInterface<LookRun> {};

TEST_P(LocalLook, GivesTheSameRequestWithAndWithoutTheLog) {
  const LookCase& c = GetParam().look;
  logSwitches.all = GetParam().logged ? 1 : 0;
  for (const std::string side : c.files) {
    if (side == ".Get") writePartial("");
    if (side == ".ETag") writeFile(folder / "r.bin.ETag", record("\"abc\""));
    if (side == "" || side == ".err") writeFile(folder / ("r.bin" + side), "old " + side);
  }
  if (exists(folder / "r.bin")) {
    ASSERT_EQ(setFileTime("r.bin", fileTimeOf(2001, 2, 3, 4, 5, 6)), 1);
  }
  const std::string answer = std::string(c.body).empty()      ? responseHead("HTTP/1.1 304 Not Modified")
                             : std::string(c.body) == "world" ? continuation({"ETag: \"abc\""})
                                                              : okResponse(c.body);
  server.addConnection(ServerScript().respond(answer));
  addEntry(url("/r.bin"));
  if (c.entryDate) setModifiedSince(0, fileTimeOf(1999, 12, 31, 23, 59, 58));
  runFetch();
  const std::string request = server.request(0);
  const size_t from = request.find("\r\n", request.find("\r\nHost: ") + 2) + 2;
  EXPECT_EQ(request.substr(from, request.find("Connection:") - from), c.validators);
  std::vector<std::string> left;
  for (const char* side : {"", ".Get", ".ETag", ".err"})
    if (exists(folder / (std::string("r.bin") + side))) left.push_back(side);
  EXPECT_EQ(left, std::vector<std::string>(c.left.begin(), c.left.end()));
}

std::vector<LookRun> lookRuns() {
  const char* const kCopyDate = "If-Modified-Since: Sat, 03 Feb 2001 04:05:06 GMT\r\n";
  const char* const kEntryDate = "If-Modified-Since: Fri, 31 Dec 1999 23:59:58 GMT\r\n";
  const char* const kResume =
      "Range: bytes=5-\r\nIf-Range: \"abc\"\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  const LookCase cases[] = {
      {"Nothing", {}, false, "", "new", {""}},
      {"Copy", {""}, false, kCopyDate, "", {""}},
      {"CopyWithStrayRecord", {"", ".ETag"}, false, kCopyDate, "new", {""}},
      {"PartialWithRecord", {".Get", ".ETag"}, false, kResume, "world", {""}},
      {"PartialWithoutRecord", {".Get"}, false, "", "new", {""}},
      {"CopyAndPartial", {"", ".Get", ".ETag"}, false, "", "new", {""}},
      {"EntryDateAlone", {}, true, kEntryDate, "", {}},
      {"EntryDateBesideAnErrFile", {".err"}, true, "", "new", {"", ".err"}},
      {"EntryDateBesideARecord", {".ETag"}, true, "", "new", {""}},
  };
  std::vector<LookRun> runs;
  for (const LookCase& c : cases)
    for (bool logged : {true, false}) runs.push_back({c, logged});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Files, LocalLook, testing::ValuesIn(lookRuns()),
                         [](const testing::TestParamInfo<LookRun>& info) {
                           return std::string(info.param.look.name) + (info.param.logged ? "Logged" : "Quiet");
                         });

}  // namespace
