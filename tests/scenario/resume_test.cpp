// Scenarios of resuming: the validators a partial file or a local copy brings, what 206, 200
// and 412 do to the partial file, the changed entity tag question, and HTTP/1.0.
#include "scenario/fetch_scenario.h"

#include <algorithm>

#include "config/fetch_options.h"
#include "platform/files.h"
#include "urilist/fetch_result.h"

namespace {

const char kPartialDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

class ResumeScenario : public FetchScenario {
 protected:
  // "r.bin.Get" with "hello", dated kPartialDate, and its ".ETag" file when tagFile is given.
  void writePartial(const std::string& tagFile) {
    writeFile(folder / "r.bin.Get", "hello");
    if (!tagFile.empty()) writeFile(folder / "r.bin.ETag", tagFile);
    ASSERT_EQ(setFileTime("r.bin.Get", fileTimeOf(1994, 11, 6, 8, 49, 37)), 1);
  }
  static std::string continuation(std::vector<std::string> headers = {}) {
    headers.push_back("Content-Range: bytes 5-9/10");
    return responseWithBody("HTTP/1.1 206 Partial Content", headers, "world");
  }
};

struct TagFileCase {
  const char* name;
  std::string tagFile;
  std::string logLine;
};

class ResumeWithTagFile : public ResumeScenario, public testing::WithParamInterface<TagFileCase> {};

// Range and If-Unmodified-Since always; If-Range only for a strong tag that is not marked.
TEST_P(ResumeWithTagFile, SendsNoIfRange) {
  writePartial(GetParam().tagFile);
  server.addConnection(ServerScript().respond(continuation()));
  addEntry(url("/r.bin"));
  runFetch();
  const std::string request = server.request(0);
  EXPECT_NE(request.find("\r\nRange: bytes=5-\r\nIf-Unmodified-Since: " + std::string(kPartialDate) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(request.find("If-Range:"), std::string::npos);
  EXPECT_TRUE(logHas(GetParam().logLine));
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "r.bin"), "helloworld");
  EXPECT_FALSE(exists(folder / "r.bin.ETag"));
}

const std::string kTag62 = "\"" + std::string(62, 't') + "\"";
INSTANTIATE_TEST_SUITE_P(
    Tags, ResumeWithTagFile,
    testing::Values(TagFileCase{"MarkedToBeIgnored", "!\"abc\"", "Retrieve previous ETag \"abc\" but ignore."},
                    TagFileCase{"Weak", "W/\"abc\"", "Retrieve previous ETag W/\"abc\"."},
                    TagFileCase{"Invalid", "abc", "Retrieve previous ETag failed !"},
                    // 65 bytes: the mark and a 64-byte tag are read back whole.
                    TagFileCase{"LongestMarked", "!" + kTag62, "Retrieve previous ETag " + kTag62 + " but ignore."},
                    TagFileCase{"None", "", "Find local file r.bin.Get."}),
    [](const testing::TestParamInfo<TagFileCase>& info) { return std::string(info.param.name); });

TEST_F(ResumeScenario, OkAnswerReplacesThePartialFile) {
  writePartial("\"abc\"");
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
  writePartial("\"abc\"");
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
  writePartial("\"old\"");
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
  writePartial("");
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
  writePartial("\"abc\"");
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
  writePartial("\"abc\"");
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
  writePartial("\"abc\"");
  server.addConnection(ServerScript()
                           .expectRequest()
                           .send(responseHead("HTTP/1.0 206 Partial Content",
                                              {"Content-Range: bytes 5-9/10", "Content-Length: 5"}) +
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

}  // namespace
