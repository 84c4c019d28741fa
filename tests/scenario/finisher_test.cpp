// Scenarios of the durable finish: a disk that refuses the flush or the rename leaves the
// ".Get" and its record and ends the entry as a failed save; an entry counts as done only
// once its file has its final name; the exit code is the last entry's in list order, however
// late the finisher settles an earlier one.
#include <cstdio>
#include <string>
#include <vector>

#include "config/fetch_options.h"
#include "platform/durable_finish.h"
#include "scenario/fetch_scenario.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

// "f<i>.txt"
std::string listedName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%d.txt", i);
  return name;
}

class FinisherScenario : public FetchScenario {
 protected:
  void TearDown() override {
    finishFailNext(0, 0);
    FetchScenario::TearDown();
  }
};

struct RefusalCase {
  const char* name;
  int flushes;  // flushes refused (syncfs and each file's)
  int renames;  // renames refused
  uint32_t noSync;
  const char* logLine;
};

class FinishRefused : public FinisherScenario, public testing::WithParamInterface<RefusalCase> {};

// A body larger than one output block, so that its record is on the disk before its bytes.
TEST_P(FinishRefused, KeepsThePartialAndItsRecordAsAFailedSave) {
  const RefusalCase& c = GetParam();
  fetchOptions.noSync = c.noSync;
  const std::string body(300000, 'b');
  server.addConnection(ServerScript().respond(okResponse(body, {"ETag: \"v1\""})));
  addEntry(url("/big.bin"));
  finishFailNext(c.flushes, c.renames);
  runFetch();
  EXPECT_EQ(result(0), SaveFailed);
  EXPECT_EQ(runState.exitCode.load(), SaveFailed);
  EXPECT_FALSE(exists(folder / "big.bin"));
  EXPECT_EQ(readFile(folder / "big.bin.Get"), body);
  EXPECT_EQ(recordTag(readFile(folder / "big.bin.ETag")), "\"v1\"");
  EXPECT_TRUE(logHas(c.logLine)) << logText();
  EXPECT_FALSE(logHas("Successed."));
}

INSTANTIATE_TEST_SUITE_P(Refusals, FinishRefused,
                         testing::Values(RefusalCase{"FlushRefused", 100, 0, 0, "API FlushFileBuffers() for "},
                                         RefusalCase{"RenameRefused", 0, 100, 0, "API MoveFile() for rename "},
                                         RefusalCase{"RenameRefusedWithoutSync", 0, 100, 1,
                                                     "API MoveFile() for rename "}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// While the worker goes on, the entries it has left are counted done only with their files
// under their final names, their ".Get" gone.
TEST_F(FinisherScenario, NothingCountsDoneWithoutItsFinalName) {
  constexpr int kEntries = 40;
  ServerScript script;
  for (int i = 0; i < kEntries; ++i) script.respond(okResponse(std::string("body ").append(std::to_string(i))));
  server.addConnection(std::move(script));
  for (int i = 0; i < kEntries; ++i) addEntry(url(std::string("/").append(listedName(i))));
  std::vector<std::string> faults;
  frontRecord().onBegun = [&](int index) {
    for (int j = 0; j < index; ++j) {
      const std::string name = listedName(j);
      if (result(j) == Done && (!exists(folder / name) || exists(folder / (name + ".Get"))))
        faults.push_back(name + " done without its final name");
    }
  };
  runFetch();
  for (int i = 0; i < kEntries; ++i) {
    EXPECT_EQ(result(i), Done) << i;
    EXPECT_EQ(readFile(folder / listedName(i)), std::string("body ").append(std::to_string(i)));
  }
  EXPECT_TRUE(faults.empty()) << faults.front();
}

struct ExitCodeCase {
  const char* name;
  bool refusedLast;  // the list ends with the refused entry, else with the downloaded one
  int32_t exitCode;
};

class ExitCodeOrder : public FinisherScenario, public testing::WithParamInterface<ExitCodeCase> {};

// The file of the first entry is finished after the second entry has settled.
TEST_P(ExitCodeOrder, IsTheLastEntrysInListOrder) {
  const ExitCodeCase& c = GetParam();
  const std::string refused = responseWithBody("HTTP/1.1 404 Not Found", {}, "nope");
  if (c.refusedLast) {
    server.addConnection(ServerScript().respond(okResponse("data")).respond(refused));
    addEntry(url("/ok.bin"));
    addEntry(url("/missing.bin"));
  } else {
    server.addConnection(ServerScript().respond(refused));
    server.addConnection(ServerScript().respond(okResponse("data")));
    addEntry(url("/missing.bin"));
    addEntry(url("/ok.bin"));
  }
  runFetch();
  EXPECT_EQ(result(c.refusedLast ? 0 : 1), Done);
  EXPECT_EQ(result(c.refusedLast ? 1 : 0), Refused);
  EXPECT_EQ(runState.exitCode.load(), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Orders, ExitCodeOrder,
                         testing::Values(ExitCodeCase{"RefusedLast", true, Refused},
                                         ExitCodeCase{"DownloadLast", false, Done}),
                         [](const testing::TestParamInfo<ExitCodeCase>& info) { return std::string(info.param.name); });

}  // namespace
