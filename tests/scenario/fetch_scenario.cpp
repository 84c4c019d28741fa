// The scenario fixture: folder, resets, the recording front end and the run of the worker.
#include "scenario/fetch_scenario.h"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config/fetch_options.h"
#include "diag/log.h"
#include "fetch/cookies.h"
#include "fetch/worker.h"
#include "front/front.h"
#include "net/connection.h"
#include "text/text.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

std::mutex recordGuard;
std::condition_variable recordChanged;
FrontRecord record;
bool runEnded = false;

void note(std::string event) {
  std::lock_guard<std::mutex> hold(recordGuard);
  record.events.push_back(std::move(event));
}

int recordBox(const char* text, const char*, unsigned) {
  note(std::string("box:") + text);
  std::lock_guard<std::mutex> hold(recordGuard);
  return record.answer;
}
int recordTimedBox(const char* text, const char*, unsigned, unsigned timeoutMs, int) {
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    record.boxTimeouts.push_back(timeoutMs);
  }
  return recordBox(text, nullptr, 0);
}
void recordStatus(const char* text) {
  std::lock_guard<std::mutex> hold(recordGuard);
  record.statusLines.push_back(text);
}
void recordUri(const char* text) { note(std::string("uri:") + text); }
void recordBegun(int index) { note("begun:" + std::to_string(index)); }
void recordProgress(int index) { note("progress:" + std::to_string(index)); }
void recordSettled(int index) { note("settled:" + std::to_string(index)); }
void recordRenamed(int index) { note("renamed:" + std::to_string(index)); }
void recordTimeout() { note("timeout"); }
void recordRaise() { note("raise"); }
void recordEnded() {
  note("ended");
  std::lock_guard<std::mutex> hold(recordGuard);
  runEnded = true;
  recordChanged.notify_all();
}

FrontEnd recorder() {
  FrontEnd table{};
  table.messageBox = recordBox;
  table.setStatus = recordStatus;
  table.setUriField = recordUri;
  table.rowBegun = recordBegun;
  table.rowProgress = recordProgress;
  table.rowSettled = recordSettled;
  table.rowRenamed = recordRenamed;
  table.timeoutNotice = recordTimeout;
  table.raiseErrorBox = recordRaise;
  table.timedMessageBox = recordTimedBox;
  table.fetchEnded = recordEnded;
  return table;
}
const FrontEnd kRecorder = recorder();

int folderCounter = 0;

}  // namespace

FrontRecord& frontRecord() { return record; }

void FetchScenario::SetUp() {
  previousFolder = std::filesystem::current_path();
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  folder = std::filesystem::temp_directory_path() /
           ("korvane-scenario-" + std::to_string(std::hash<std::string>{}(std::string(info->test_suite_name()) +
                                                                             info->name())) +
            "-" + std::to_string(++folderCounter));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  logFile = folder / "run.log";

  resetFetchOptions();
  resetLog();
  resetRunState();
  resetUriList(uriList);
  resetCookieJar();
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    record = FrontRecord{};
    runEnded = false;
  }
  setFrontEnd(&kRecorder);
  copyText(fetchOptions.logPath, logFile.string().c_str());
  fetchOptions.logPathIsFile = 1;
  logSwitches.all = 1;
  ASSERT_EQ(server.start(), 1);
}

void FetchScenario::TearDown() {
  server.stop();
  waitFetchEnded();
  setFrontEnd(nullptr);
  resetLog();
  resetUriList(uriList);
  std::filesystem::current_path(previousFolder);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void FetchScenario::addEntry(const std::string& uri, const std::string& referer, const std::string& saveFolder) {
  UriEntry entry;
  std::memset(&entry, 0, sizeof entry);
  ASSERT_TRUE(copyText(entry.uri, uri.c_str()));
  ASSERT_TRUE(copyText(entry.referer, referer.c_str()));
  ASSERT_TRUE(copyText(entry.saveFolder, saveFolder.c_str()));
  ASSERT_EQ(appendOne(uriList, entry), 1);
}

void FetchScenario::runFetch() {
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    runEnded = false;
  }
  ASSERT_EQ(startFetch(), 1);
  {
    std::unique_lock<std::mutex> hold(recordGuard);
    if (!recordChanged.wait_for(hold, std::chrono::seconds(120), [] { return runEnded; })) {
      ADD_FAILURE() << "the run did not end";
      runState.stopRequested = 1;
    }
  }
  waitFetchEnded();
  runState.stopRequested = 0;
}

int32_t FetchScenario::result(int index) const {
  UriEntry* entries = lock(uriList);
  int32_t value = entries ? entries[index].result : -9999;
  if (entries) unlock(uriList);
  return value;
}

int32_t FetchScenario::httpStatus(int index) const {
  UriEntry* entries = lock(uriList);
  int32_t value = entries ? entries[index].httpStatus : -9999;
  if (entries) unlock(uriList);
  return value;
}

std::string FetchScenario::entryUri(int index) const {
  UriEntry* entries = lock(uriList);
  std::string value = entries ? entries[index].uri : "";
  if (entries) unlock(uriList);
  return value;
}

std::string FetchScenario::logText() const { return exists(logFile) ? readFile(logFile) : std::string(); }

std::vector<std::string> FetchScenario::events() const {
  std::lock_guard<std::mutex> hold(recordGuard);
  return record.events;
}

std::string FetchScenario::readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void FetchScenario::writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
