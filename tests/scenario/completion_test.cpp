// Scenarios of where a download lands and how it is finished: the local place, the
// entity-tag file that goes with a complete file, and a page whose URI names no file is named after its title (or numbered) in the program's code
// page, the new name written back into the entry.
#include "scenario/fetch_scenario.h"

#include <algorithm>

#include "config/fetch_options.h"
#include "urilist/fetch_result.h"

namespace {

class CompletionScenario : public FetchScenario {};

// A body that is whole before its first bytes reach the disk never gets an ".ETag" file.
TEST_F(CompletionScenario, SmallCompleteFileNeverGetsATagFileAndIsAskedForByDateNextTime) {
  server.addConnection(ServerScript().respond(
      okResponse("data", {"ETag: \"v1\"", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"})));
  server.addConnection(ServerScript().respond(responseHead("HTTP/1.1 304 Not Modified")));
  addEntry(url("/e.bin"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_FALSE(logHas("Write ETag file"));
  EXPECT_FALSE(logHas("Delete ETag file"));
  EXPECT_FALSE(exists(folder / "e.bin.ETag"));
  EXPECT_FALSE(exists(folder / "e.bin.Get"));

  setResult(0, None);
  runFetch();
  const std::string again = server.request(1);
  EXPECT_NE(again.find("\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos);
  EXPECT_EQ(again.find("Range:"), std::string::npos);
  EXPECT_EQ(result(0), NotModified);
  EXPECT_EQ(readFile(folder / "e.bin"), "data");
}

struct PlaceCase {
  const char* name;
  uint32_t mirror;
  const char* saveFolder;  // below the test's folder
  const char* path;
  std::vector<const char*> localPath;  // the file's place, folder by folder
  const char* createdLine;             // the first folder made, as logged, or null
};

class LocalPlace : public FetchScenario, public testing::WithParamInterface<PlaceCase> {};

TEST_P(LocalPlace, FoldersAreMadeAsNeeded) {
  const PlaceCase& c = GetParam();
  fetchOptions.mirrorFolders = c.mirror;
  server.addConnection(ServerScript().respond(okResponse("x")));
  addEntry(url(c.path), "", c.saveFolder);
  runFetch();
  EXPECT_EQ(result(0), Done);
  std::filesystem::path place = folder;
  for (const char* part : c.localPath) place /= part;
  EXPECT_EQ(readFile(place), "x");
  if (c.createdLine) {
    EXPECT_TRUE(logHas(c.createdLine));
  } else {
    EXPECT_FALSE(logHas("Create local sub directory"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, LocalPlace,
    testing::Values(PlaceCase{"CurrentFolder", 0, "", "/dir/file.txt", {"file.txt"}, nullptr},
                    PlaceCase{"MirroredFolders", 1, "", "/dir/sub/file.txt", {"dir", "sub", "file.txt"},
                              "Create local sub directory dir."},
                    PlaceCase{"SaveFolderWinsOverMirror", 1, "save", "/dir/b.cgi?x=1", {"save", "b.cgi"},
                              "Create local sub directory save."},
                    PlaceCase{"AlternativeName", 0, "", "/page<mine.htm>", {"mine.htm"}, nullptr}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

struct TitleCase {
  const char* name;
  std::string page;
  const char* existing;  // a file there before the run (its content "old"), or null
  const char* fileName;  // in the program's code page
};

class TitleNaming : public FetchScenario, public testing::WithParamInterface<TitleCase> {};

TEST_P(TitleNaming, RenamesThePageAndTheEntry) {
  const TitleCase& c = GetParam();
  if (c.existing) writeNamed(c.existing, "old");
  server.addConnection(ServerScript().respond(okResponse(c.page)));
  addEntry(url("/dir/"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_TRUE(existsNamed(c.fileName)) << c.fileName;
  EXPECT_EQ(readNamed(c.fileName), c.page);
  EXPECT_FALSE(existsNamed("KorvaneUnknownTitle"));
  if (c.existing) {
    EXPECT_EQ(readNamed(c.existing), "old");  // never replaced
  }
  EXPECT_EQ(entryUri(0), url("/dir/") + "<" + c.fileName + ">");
  const std::vector<std::string> seen = events();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "renamed:0"), seen.end());
}

// 日本 in Shift_JIS and in EUC-JP.
const char kSjisTitle[] = "\x93\xfa\x96\x7b";
const char kEucTitle[] = "\xc6\xfc\xcb\xdc";

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleNaming,
    testing::Values(
        TitleCase{"ShiftJis",
                  std::string("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
                              "<title>") + kSjisTitle + "?</title></head></html>",
                  nullptr, "日本？.htm"},
        TitleCase{"EucJp",
                  std::string("<html><head><META content=\"text/html; charset=EUC-JP\" http-equiv=\"Content-Type\">"
                              "<TITLE>") + kEucTitle + "</TITLE></head></html>",
                  nullptr, "日本.htm"},
        TitleCase{"NoTitle", "<html><body>plain</body></html>", nullptr, "KorvaneUnknownTitle000"},
        TitleCase{"NumberedPastATakenName", "<p>plain</p>", "KorvaneUnknownTitle000", "KorvaneUnknownTitle001"},
        TitleCase{"UnsafeCharactersBecomeFullWidth", "<title>a/b:c*d\"e\\f?</title>", nullptr,
                  "a／b：c＊d”e￥f？.htm"},
        TitleCase{"TitleThatCannotNameAFileIsNumbered", "<title>a|b</title>", nullptr, "KorvaneUnknownTitle000"},
        TitleCase{"TakenTitleNameIsNeverReplaced",
                  std::string("<meta charset=shift_jis><title>") + kSjisTitle + "</title>", "日本.htm",
                  "KorvaneUnknownTitle000"}),
    [](const testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

// A page cut short is renamed after its title; the next attempt continues it under that name.
TEST_F(CompletionScenario, PartialTitledPageIsContinuedUnderItsNewName) {
  const std::string page = "<title>Page</title><p>the rest</p>";
  ServerScript cut;
  cut.expectRequest().send(
      responseHead("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(page.size()), "ETag: \"t\""}) +
      page.substr(0, 20));
  server.addConnection(cut.close());
  server.addConnection(ServerScript().respond(responseWithBody(
      "HTTP/1.1 206 Partial Content",
      {"Content-Range: bytes 20-" + std::to_string(page.size() - 1) + "/" + std::to_string(page.size())},
      page.substr(20))));
  addEntry(url("/dir/"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_NE(server.request(1).find("\r\nRange: bytes=20-\r\nIf-Range: \"t\"\r\n"), std::string::npos);
  EXPECT_EQ(readFile(folder / "Page.htm"), page);
  EXPECT_FALSE(exists(folder / "Page.htm.Get"));
  EXPECT_FALSE(exists(folder / "KorvaneUnknownTitle.ETag"));
  EXPECT_EQ(entryUri(0), url("/dir/") + "<Page.htm>");
}

}  // namespace
