// The scenario fixture: folder, resets, the recording front end and the run of the worker.
#include "support/temp_folder.h"
#include "scenario/fetch_scenario.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "config/fetch_options.h"
#include "config/own_files.h"
#include "diag/log.h"
#include "fetch/cookies.h"
#include "fetch/worker.h"
#include "front/front.h"
#include "net/connection.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

// Runs the fetch worker against a local test server and records what it reports, so that a
// scenario can check the outcome afterwards. The callbacks in the front-end table write to one
// shared record under recordGuard and signal recordChanged, on which the waiting methods sleep.
// SetUp gives a scenario its own folder, log, settings file and server; startRun clears runEnded
// and starts the worker, and finishRun waits until the ended callback sets it again. TearDown must
// let the worker end before it takes away the front end and the state the run uses.
std::mutex recordGuard;
std::condition_variable recordChanged;
FrontRecord record;
bool runEnded = false;

void note(std::string event) {
  std::lock_guard<std::mutex> hold(recordGuard);
  record.events.push_back(std::move(event));
  recordChanged.notify_all();
}

// The lock is taken in separate blocks because note() takes the same non-recursive mutex. The
// style goes in before the event, so a waiter that sees "box:" finds its style already recorded.
int recordBox(const char* text, const char*, unsigned style) {
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    record.boxStyles.push_back(style);
  }
  note(std::string("box:") + text);
  std::lock_guard<std::mutex> hold(recordGuard);
  return record.answer;
}
// Ends in recordBox, so a timed box also leaves a style and a "box:" event and gets the same
// prepared answer.
int recordTimedBox(const char* text, const char*, unsigned style, unsigned timeoutMs, int) {
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    record.boxTimeouts.push_back(timeoutMs);
  }
  return recordBox(text, nullptr, style);
}
void recordStatus(const char* text) {
  std::lock_guard<std::mutex> hold(recordGuard);
  record.statusLines.push_back(text);
  recordChanged.notify_all();
}
void recordUri(const char* text) { note(std::string("uri:") + text); }
void recordBegun(int index) {
  note("begun:" + std::to_string(index));
  // Called after note() has released recordGuard, so the callback may itself use events() or
  // waitForEvent() without a deadlock.
  if (record.onBegun) record.onBegun(index);
}
void recordProgress(int index) { note("progress:" + std::to_string(index)); }
void recordSettled(int index) { note("settled:" + std::to_string(index)); }
void recordRenamed(int index) { note("renamed:" + std::to_string(index)); }
void recordFileChosen(int index, const char* path) { note("file:" + std::to_string(index) + ":" + path); }
void recordTimeout() { note("timeout"); }
void recordRaise() { note("raise"); }
// A waiter woken by the "ended" event may still find runEnded false and sleep on; the second
// notify, after the flag is set, is the one that frees it.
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
  table.fileChosen = recordFileChosen;
  table.timeoutNotice = recordTimeout;
  table.raiseErrorBox = recordRaise;
  table.timedMessageBox = recordTimedBox;
  table.fetchEnded = recordEnded;
  return table;
}
const FrontEnd kRecorder = recorder();

// The limit of every wait in the scenarios that do not test it: a fault that makes a run
// wait costs seconds, not minutes. The one test of the real limit sets kNetTimeoutMs.
constexpr uint32_t kScenarioTimeoutMs = 5000;

// A plain prefix test: "begun:1" also matches "begun:10". A text shorter than the prefix does not
// match.
bool anyBeginsWith(const std::vector<std::string>& texts, const std::string& prefix) {
  for (const std::string& text : texts)
    if (text.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

}  // namespace

// Hands out the record itself without the lock; events() gives a copy taken under it, for use
// while a run goes on.
FrontRecord& frontRecord() { return record; }

void FetchScenario::SetUp() {
  previousFolder = std::filesystem::current_path();
  // A folder of its own, also when several test programs run at once.
  folder = makeTempFolder("scenario");
  ASSERT_FALSE(folder.empty());
  std::filesystem::current_path(folder);
  logFile = folder / "run.log";
  settingsFile = folder / "Korvane.ini";

  resetFetchOptions();
  // No pause before trying again: scenarios that retry stay quick; the back-off tests set one.
  fetchOptions.firstWait = 0;
  resetLog();
  resetRunState();
  resetUriList(uriList);
  resetCookieJar();
  resetOwnFiles();
  netTimeoutMs = kScenarioTimeoutMs;
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    // The record outlives a single test, so events, the box answer and onBegun of the one before
    // are dropped here.
    record = FrontRecord{};
    runEnded = false;
  }
  setFrontEnd(&kRecorder);
  copyText(fetchOptions.logPath, logFile.string().c_str());
  fetchOptions.logPathIsFile = 1;
  // A settings file of the test's own, so no table of the user's reaches a scenario.
  copyText(fetchOptions.settingsFile, settingsFile.string().c_str());
  logSwitches.all = 1;
  ASSERT_EQ(server.start(), 1);
}

void FetchScenario::TearDown() {
  // The stop request and the stopped servers come before the wait, so that a run left going by a
  // failed test can end. The flag is cleared only after that wait.
  runState.stopRequested = 1;
  server.stop();
  if (other) other->stop();
  waitFetchEnded();
  uint32_t error = 0;
  for (SocketHandle s : queueFillers) socketClose(s, error);
  if (stalledListener != kInvalidSocket) socketClose(stalledListener, error);
  runState.stopRequested = 0;
  netTimeoutMs = kNetTimeoutMs;
  setFrontEnd(nullptr);
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    // The callback may refer to locals of the test body, which are gone by now.
    record.onBegun = nullptr;
  }
  resetLog();
  resetUriList(uriList);
  resetOwnFiles();
  // The process has to leave the folder first, since Windows does not remove a current directory.
  std::filesystem::current_path(previousFolder);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void FetchScenario::addEntry(const std::string& uri, const std::string& referer, const std::string& saveFolder) {
  UriEntry entry;
  // Fields not set below stay zero. A failed ASSERT here leaves only addEntry, not the test that
  // called it.
  std::memset(&entry, 0, sizeof entry);
  ASSERT_TRUE(copyText(entry.uri, uri.c_str()));
  ASSERT_TRUE(copyText(entry.referer, referer.c_str()));
  ASSERT_TRUE(copyText(entry.saveFolder, saveFolder.c_str()));
  ASSERT_EQ(appendOne(uriList, entry), 1);
}

void FetchScenario::setModifiedSince(int index, const FileTime& time) {
  UriEntry* entries = lock(uriList);
  ASSERT_NE(entries, nullptr);
  entries[index].modifiedSince = time;
  unlock(uriList);
}

void FetchScenario::setResult(int index, int32_t value) {
  UriEntry* entries = lock(uriList);
  ASSERT_NE(entries, nullptr);
  entries[index].result = value;
  unlock(uriList);
}

void FetchScenario::startRun() {
  {
    std::lock_guard<std::mutex> hold(recordGuard);
    // Cleared before the start: done afterwards, it could wipe out the end of a very quick run.
    // Recorded events are kept, so those of several runs in one test add up.
    runEnded = false;
  }
  ASSERT_EQ(startFetch(), 1);
}

void FetchScenario::finishRun() {
  {
    std::unique_lock<std::mutex> hold(recordGuard);
    if (!recordChanged.wait_for(hold, std::chrono::seconds(120), [] { return runEnded; })) {
      ADD_FAILURE() << "the run did not end";
      // After 120 seconds the test is marked failed and the worker asked to stop, so that the wait
      // below can finish.
      runState.stopRequested = 1;
    }
  }
  waitFetchEnded();
  runState.stopRequested = 0;
}

void FetchScenario::runFetch() {
  startRun();
  finishRun();
}

// A timeout of 0 only checks what is already recorded. Events of earlier runs in the same test
// match too.
bool FetchScenario::waitForEvent(const std::string& prefix, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(recordGuard);
  return recordChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [&] { return anyBeginsWith(record.events, prefix); });
}

bool FetchScenario::waitForStatus(const std::string& prefix, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(recordGuard);
  return recordChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [&] { return anyBeginsWith(record.statusLines, prefix); });
}

// Counts from this call, not from the start of the run: about 0 if it has already ended. After 120
// seconds it returns without a failure.
uint64_t FetchScenario::msUntilEnded() const {
  const uint64_t start = tickMs();
  std::unique_lock<std::mutex> hold(recordGuard);
  recordChanged.wait_for(hold, std::chrono::seconds(120), [] { return runEnded; });
  return tickMs() - start;
}

// The entry as the window reads it, also while a run goes on.
int32_t FetchScenario::result(int index) const {
  UriEntry entry;
  // An entry that cannot be read gives -9999, so the uninitialised copy is never looked at.
  return readEntryCopy(uriList, index, entry) ? entry.result : -9999;
}

int32_t FetchScenario::httpStatus(int index) const {
  UriEntry entry;
  return readEntryCopy(uriList, index, entry) ? entry.httpStatus : -9999;
}

std::string FetchScenario::entryUri(int index) const {
  UriEntry entry;
  return readEntryCopy(uriList, index, entry) ? std::string(entry.uri) : std::string();
}

std::string FetchScenario::logText() const { return exists(logFile) ? readFile(logFile) : std::string(); }

size_t FetchScenario::logCount(const std::string& text) const {
  const std::string log = logText();
  size_t count = 0;
  // Counts matches that do not overlap: "aa" is found twice in "aaaa". The text must not be empty,
  // or the position would never move on.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

std::vector<std::string> FetchScenario::events() const {
  std::lock_guard<std::mutex> hold(recordGuard);
  return record.events;
}

// An empty tag or date and a negative length leave their lines out; a length of 0 is still written
// as "Length 0".
std::string FetchScenario::partialRecord(const std::string& uri, const std::string& tag, const std::string& modified,
                                         int64_t length) {
  std::string text = "Korvane partial 1\nURI " + uri + "\n";
  if (!tag.empty()) text += "ETag " + tag + "\n";
  if (!modified.empty()) text += "Modified " + modified + "\n";
  if (length >= 0) text += "Length " + std::to_string(length) + "\n";
  return text;
}

std::string FetchScenario::recordTag(const std::string& text) {
  if (text.rfind("Korvane partial 1\n", 0) != 0) return "<none>";
  const size_t at = text.find("\nETag ");
  if (at == std::string::npos) return "";
  // Skips the 6 characters of "\nETag ", so the tag begins with its own opening quote, if any.
  // Without a closing newline the rest of the text is taken.
  const size_t from = at + 6;
  return text.substr(from, text.find('\n', from) - from);
}

HttpTestServer& FetchScenario::otherServer() {
  if (!other) {
    other = std::make_unique<HttpTestServer>();
    EXPECT_EQ(other->start("127.0.0.2"), 1);
  }
  return *other;
}

uint16_t FetchScenario::stalledListenerPort() {
  uint32_t error = 0;
  uint16_t port = 0;
  // Port 0 lets the system choose a free one, which comes back in port. Nothing here accepts a
  // connection.
  stalledListener = socketListen(ipv4Address(127, 0, 0, 1), 0, port, error);
  EXPECT_NE(stalledListener, kInvalidSocket);
  // More connects than the listener's queue takes; the ones beyond it stay pending, and so
  // does every later connect.
  for (int i = 0; i < 64; ++i) {
    SocketHandle s = socketCreateTcp(ADDRESS_IPV4, error);
    if (s == kInvalidSocket) break;
    queueFillers.push_back(s);
    // Non-blocking, so a connect that stays pending does not hold up this loop. The sockets stay
    // open until TearDown, as closing them could free the queue.
    if (socketSetNonBlocking(s, error)) socketConnect(s, ipv4Address(127, 0, 0, 1), port, error);
  }
  return port;
}

// The name is relative to the current folder, which SetUp made the test's own. A missing file
// reads as empty, so use existsNamed to tell the two apart.
std::string FetchScenario::readNamed(const std::string& name) {
  std::string bytes;
  if (FILE* file = openFile(name.c_str(), "rb")) {
    char block[4096];
    size_t count;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
    std::fclose(file);
  }
  return bytes;
}

void FetchScenario::writeNamed(const std::string& name, const std::string& bytes) {
  FILE* file = openFile(name.c_str(), "wb");
  ASSERT_NE(file, nullptr) << name;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

bool FetchScenario::existsNamed(const std::string& name) { return fileExists(name.c_str()) != 0; }

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string.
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

FileTime FetchScenario::fileTimeOf(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                   uint16_t second) {
  SystemTime t{year, month, 0, day, hour, minute, second, 0};
  FileTime out{};
  EXPECT_EQ(systemTimeToFileTime(t, out), 1);
  return out;
}

// Gives 0 when the time cannot be read, for instance for a missing file.
uint64_t FetchScenario::fileTimeOfFile(const std::filesystem::path& path) {
  FileTime time{};
  return getFileTime(path.string().c_str(), time) ? fileTimeValue(time) : 0;
}
