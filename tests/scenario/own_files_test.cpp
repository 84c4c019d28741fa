// Scenarios of the program's own files: a server's redirect or title never chooses a name
// that Windows runs or loads, or one of the program's own files; whatever chose the name, a
// download never replaces the settings, the list, its "did" file or the log; a name the user
// wrote stays the user's choice.
#include "scenario/fetch_scenario.h"

#include <string>
#include <vector>

#include "app/startup.h"
#include "config/fetch_options.h"
#include "config/profile.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

// The files a program folder holds, as stand-ins: the program, its libraries, its settings
// (the run's settings file) and its default list.
const char* const kStandIns[] = {"Korvane.exe", "libssl-3-x64.dll", "libcrypto-3-x64.dll", "Korvane.ini",
                                 "Korvane.lst"};

class OwnFiles : public FetchScenario {
 protected:
  void SetUp() override {
    FetchScenario::SetUp();
    for (const char* name : kStandIns) writeFile(folder / name, std::string("stand-in of ") + name);
    registerFor("Korvane.lst");
  }
  // Registers the own files as start-up does, with listName (in the folder) as the list in use.
  void registerFor(const char* listName) {
    StartupState state;
    ASSERT_TRUE(copyText(state.listFile, (folder / listName).string().c_str()));
    registerOwnFiles(state);
  }
  void expectStandInsUntouched() {
    for (const char* name : kStandIns) {
      EXPECT_EQ(readFile(folder / name), std::string("stand-in of ") + name) << name;
      EXPECT_FALSE(exists(folder / (std::string(name) + ".Get"))) << name;
    }
  }
  // The entry at path is answered with a redirect to target, then with body.
  void redirectThenServe(const std::string& target, const std::string& body) {
    server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: " + target}, "")));
    server.addConnection(ServerScript().respond(okResponse(body)));
  }
};

// A redirect to a name that Windows loads or runs, or to one of the program's names, from the
// program's own folder: the files stay as they were, the download keeps the URI's own name.
TEST_F(OwnFiles, RedirectsToProgramNamesSaveUnderTheUrisName) {
  const char* const targets[] = {"/x/libssl-3-x64.dll", "/x/LIBSSL-3-X64.DLL.", "/x/Korvane.exe",
                                 "/x/Korvane.ini",      "/x/Korvane.lst",       "/x/a.lnk"};
  std::vector<std::string> names;
  for (size_t i = 0; i < sizeof targets / sizeof *targets; ++i) {
    names.push_back("download" + std::to_string(i));
    redirectThenServe(targets[i], "served " + std::to_string(i));
    addEntry(url("/get/" + names.back()));
  }
  runFetch();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(result(int(i)), Done) << targets[i];
    EXPECT_EQ(readFile(folder / names[i]), "served " + std::to_string(i)) << targets[i];
  }
  expectStandInsUntouched();
  EXPECT_TRUE(logHas("Unsafe local name libssl-3-x64.dll !"));
  EXPECT_TRUE(logHas("Unsafe local name LIBSSL-3-X64.DLL. !"));
  EXPECT_TRUE(logHas("Unsafe local name a.lnk !"));
}

// Two redirects that would plant a settings file naming a trusted authority and the
// authority itself: the settings in use stay byte for byte, so nothing new is trusted.
TEST_F(OwnFiles, PlantedSettingsAndAuthorityChangeNothing) {
  const std::string settingsBefore = readFile(settingsFile);
  redirectThenServe("/x/Korvane.ini", "[TLS]\r\nCAFile=evilca.pem\r\n");
  redirectThenServe("/x/evilca.pem", "-----BEGIN CERTIFICATE-----\n");
  addEntry(url("/a"));
  addEntry(url("/b"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(readFile(settingsFile), settingsBefore);
  EXPECT_EQ(readFile(folder / "a"), "[TLS]\r\nCAFile=evilca.pem\r\n");
  EXPECT_TRUE(exists(folder / "evilca.pem"));  // a plain data file, harmless as long as nothing trusts it
  char value[300] = "";
  const ProfileItem item{"TLS", "CAFile", "", value, fetchOptions.settingsFile, PROFILE_STRING | sizeof value};
  readProfileItem(item);
  EXPECT_STREQ(value, "");
  expectStandInsUntouched();
}

// The user's own alternative name is taken as written, also after a redirect.
TEST_F(OwnFiles, AlternativeNameOfTheUserIsHonoured) {
  server.addConnection(ServerScript().respond(okResponse("tool")));
  redirectThenServe("/x/setup.exe", "redirected tool");
  addEntry(url("/t<tool.exe>"));
  addEntry(url("/r<other.exe>"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "tool.exe"), "tool");
  EXPECT_EQ(result(1), Done);
  EXPECT_EQ(readFile(folder / "other.exe"), "redirected tool");
  EXPECT_FALSE(logHas("Unsafe local name"));
}

struct OwnNameCase {
  const char* name;
  const char* entryPath;  // behind the server
  bool inSaveFolder;      // the entry's save folder is the test's folder (else the current folder)
  bool windowsOnly;       // the same file only to Windows
  const char* file;       // the own file that must stay as it was
};

class UserNamedOwnFile : public OwnFiles, public testing::WithParamInterface<OwnNameCase> {};

// Whoever chose the name, a download never replaces one of the program's own files: the
// entry fails before its request, and nothing is written.
TEST_P(UserNamedOwnFile, EndsSaveFailedWithNothingWritten) {
  const OwnNameCase& c = GetParam();
  if (c.windowsOnly && !(platformNameRules() & NAME_RULES_WINDOWS)) GTEST_SKIP() << "another file here";
  const bool existed = exists(folder / c.file);
  const std::string before = existed ? readFile(folder / c.file) : "";
  server.setRepeatScript(ServerScript().respond(okResponse("replacement")));
  addEntry(url(c.entryPath), "", c.inSaveFolder ? folder.string() : "");
  runFetch();
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_EQ(server.requestCount(), 0);
  // The log file is written by the run itself; every other file stays as it was.
  if (folder / c.file == logFile) {
    EXPECT_EQ(logText().find("replacement"), std::string::npos);
  } else {
    EXPECT_EQ(exists(folder / c.file), existed);
    EXPECT_EQ(existed ? readFile(folder / c.file) : "", before);
  }
  const std::string shown = c.inSaveFolder ? (folder / c.name).string() : c.name;
  EXPECT_TRUE(logHas("Local file " + shown + " is one of Korvane's own files !")) << logText();
  for (const char* side : {".Get", ".ETag"}) EXPECT_FALSE(exists(folder / (std::string(c.file) + side)));
}

INSTANTIATE_TEST_SUITE_P(Names, UserNamedOwnFile,
                         testing::Values(OwnNameCase{"Korvane.ini", "/c<Korvane.ini>", false, false, "Korvane.ini"},
                                         OwnNameCase{"KORVANE.INI", "/c<KORVANE.INI>", false, true, "Korvane.ini"},
                                         OwnNameCase{"Korvane.ini", "/c<Korvane.ini>", true, false, "Korvane.ini"},
                                         OwnNameCase{"Korvane.lst", "/Korvane.lst", false, false, "Korvane.lst"},
                                         OwnNameCase{"Korvane.did", "/c<Korvane.did>", false, false, "Korvane.did"},
                                         OwnNameCase{"run.log", "/logs/run.log", false, false, "run.log"}),
                         [](const testing::TestParamInfo<OwnNameCase>& info) {
                           std::string name;
                           for (const char* p = info.param.entryPath; *p; ++p)
                             if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) name += *p;
                           return name + (info.param.inSaveFolder ? "InSaveFolder" : "");
                         });

// Another name of an own file (a link beside the download's name) is found by the file's
// identity where the download looks at it: nothing is written through the link, whichever of
// the names it is, and the entry fails.
struct LinkCase {
  const char* name;
  const char* link;    // the name beside the download that links to the settings file
  const char* answer;  // the status line of the server's answer
  bool requestMade;    // the link is found only once the answer tells which file is written
};
class LinkedOwnFile : public OwnFiles, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedOwnFile, IsNotWrittenThrough) {
  const LinkCase& c = GetParam();
  std::error_code error;
  std::filesystem::create_symlink(settingsFile, folder / c.link, error);
  if (error) GTEST_SKIP() << "no links here";
  const std::string before = readFile(settingsFile);
  fetchOptions.retryCount = 1;
  server.setRepeatScript(ServerScript().respond(responseWithBody(c.answer, {}, "replacement")));
  addEntry(url("/d.bin"));
  runFetch();
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_EQ(server.requestCount(), c.requestMade ? 1 : 0);
  EXPECT_EQ(readFile(settingsFile), before);
  EXPECT_TRUE(logHas("Local file d.bin is one of Korvane's own files !")) << logText();
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedOwnFile,
                         testing::Values(LinkCase{"FinalName", "d.bin", "HTTP/1.1 200 OK", false},
                                         LinkCase{"PartialName", "d.bin.Get", "HTTP/1.1 200 OK", false},
                                         LinkCase{"ErrName", "d.bin.err", "HTTP/1.1 404 Not Found", true}),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A settings file that does not exist yet is the program's all the same: a download under its
// name would be read as the settings by the next run.
TEST_F(OwnFiles, SettingsFileNotYetWrittenIsNotCreated) {
  std::filesystem::remove(settingsFile);
  server.setRepeatScript(ServerScript().respond(okResponse("[TLS]\r\nCAFile=evilca.pem\r\n")));
  addEntry(url("/c<Korvane.ini>"));
  runFetch();
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_FALSE(exists(settingsFile));
  EXPECT_FALSE(exists(folder / "Korvane.ini.Get"));
}

// A page title that would name the list in use gives the numbered name instead.
TEST_F(OwnFiles, TitleNamingTheListIsNumbered) {
  writeFile(folder / "News.htm", "the list");
  registerFor("News.htm");
  server.addConnection(ServerScript().respond(okResponse("<title>News</title>")));
  addEntry(url("/"));
  runFetch();
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "News.htm"), "the list");
  EXPECT_EQ(readFile(folder / "KorvaneUnknownTitle000"), "<title>News</title>");
  EXPECT_TRUE(logHas("Unsafe local name News.htm !"));
  EXPECT_EQ(entryUri(0), url("/<KorvaneUnknownTitle000>"));
}

}  // namespace
