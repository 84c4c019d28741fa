// The fetch worker thread: the run's start and end, the choice of the next entry, its set-up,
// the attempts and their accounting, settling, progress and stop. Owns the run's Connection
// and the FetchJob; reaches the front end only through front/, never while the list is pinned.
#include "fetch/worker.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include "config/paths.h"
#include "diag/log.h"
#include "fetch/backoff.h"
#include "fetch/body.h"
#include "fetch/completion.h"
#include "fetch/finisher.h"
#include "fetch/lanes.h"
#include "fetch/naming.h"
#include "fetch/outcome.h"
#include "fetch/ranges.h"
#include "fetch/request.h"
#include "fetch/response.h"
#include "fetch/resume.h"
#include "front/front.h"
#include "text/credentials.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

std::mutex workerGuard;
std::thread workerThread;

// What a run keeps across entries besides the Connection; with several workers, one for each.
struct RunContext {
  Connection conn;
  char proxyText[kLongTextSize + 1];  // FetchOptions.proxy, split in place into proxyParts
  UriParts proxyParts;
  int hasProxy;
  LaneShare* share = nullptr;  // what the workers share; null when one worker fetches
  int lane = 0;                // this worker's number among them
};

// The proxy of the options, split once for the run.
void setUpProxy(RunContext& run) {
  run.hasProxy = fetchOptions.proxy[0] != '\0';
  if (!run.hasProxy) return;
  copyText(run.proxyText, sizeof run.proxyText, fetchOptions.proxy);
  splitUri(run.proxyText, run.proxyParts);
  applyDefaultPort(run.proxyParts);
}

// The pinning of the list failed: tell the user; the run then ends.
void lockFailed() {
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Memory lock failed !");
  frontRaiseErrorBox();
  frontMessageBox("メモリのロックに失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_ERROR | BOX_KIND_ERROR);
}

// Length of the URI text up to and including the '/' that ends its host part, 0 when the
// host part is not ended by a '/':
//   "http://h/a" -> 9 ("http://h/")   "h/a" -> 2   "http://h" -> 0
size_t hostPrefixLength(const char* uri) {
  const char* marker = findText(uri, "://");
  const char* from = marker ? marker + 3 : uri;
  const char* slash = findChar(from, '/');
  return slash ? size_t(slash - uri) + 1 : 0;
}

// Fills the job from the entry taken up at index; nextUri is the URI of the next pending
// entry (empty when none), which decides whether the connection is kept for it.
void takeUpEntry(FetchJob& job, const UriEntry& entry, int32_t index, const char* nextUri) {
  job.ask = EntryAsk{};
  job.tally = EntryTally{};
  job.attempt = AttemptFinds{};
  job.partial = PartialState{};
  job.ask.index = index;
  copyText(job.ask.uriText, sizeof job.ask.uriText, entry.uri);
  copyText(job.ask.refererText, entry.referer);
  copyText(job.ask.saveFolder, entry.saveFolder);
  job.ask.modifiedSince = entry.modifiedSince;
  job.tally.attemptsLeft = int32_t(fetchOptions.retryCount);
  job.requestBuffer[0] = '\0';
  if (fetchOptions.useHttp10 || nextUri[0] == '\0') return;
  // Keep the connection when the next pending entry is on the same host.
  size_t prefix = hostPrefixLength(job.ask.uriText);
  if (prefix > 0 && compareNoCaseN(nextUri, job.ask.uriText, prefix) == 0) job.tally.keepConnection = 1;
}

// A Referer without "://" is taken relative to the entry's URI (its port kept):
//   URI http://h:8080/dir/page.htm, Referer "index.htm" -> "http://h:8080/dir/index.htm"
void completeReferer(FetchJob& job) {
  if (job.ask.refererText[0] == '\0' || findText(job.ask.refererText, "://")) return;
  char absolute[kUriSize];
  char port[8] = "";
  if (!job.ask.entryParts.portDefaulted) formatText(port, sizeof port, ":%hu", job.ask.entryParts.port);
  formatText(absolute, sizeof absolute, "%s://%s%s/%s", job.ask.entryParts.scheme, job.ask.entryParts.host, port,
             job.ask.entryParts.path);
  char* slash = findLastChar(absolute, '/');
  slash[1] = '\0';
  appendText(absolute, job.ask.refererText);
  copyText(job.ask.refererText, absolute);
}

// Puts entryParts.path back as it was split (naming cuts the alternative name off it).
void restoreEntryPath(FetchJob& job) {
  char* path = job.ask.entryParts.path;
  if (path >= job.ask.uriText && path < job.ask.uriText + sizeof job.ask.uriText)
    copyText(path, size_t(job.ask.uriText + sizeof job.ask.uriText - path), job.tally.entryPathCopy);
}

void chooseTarget(FetchJob& job) {
  if (job.tally.redirects > 0) {
    copyText(job.tally.previousLocation, job.tally.location);
    copyText(job.attempt.targetText, sizeof job.attempt.targetText, job.tally.location);
    splitUri(job.attempt.targetText, job.attempt.target);
    applyDefaultPort(job.attempt.target);
  } else {
    job.attempt.target = job.ask.entryParts;
  }
  job.attempt.crossHost = compareNoCase(job.attempt.target.scheme, job.ask.entryParts.scheme) != 0 ||
                          compareNoCase(job.attempt.target.host, job.ask.entryParts.host) != 0 ||
                          job.attempt.target.port != job.ask.entryParts.port;
}

// One attempt, up to the end of its response: its steps in their order, each adding what it
// found. The attempt and its local files start as new records. The connection is ended by
// the caller.
StepOutcome runAttempt(FetchJob& job, RunContext& run) {
  job.attempt = AttemptFinds{};
  job.partial = PartialState{};
  restoreEntryPath(job);
  chooseTarget(job);
  const UriParts& t = job.attempt.target;
  Peer target{t.scheme, t.host, t.port, int(t.portDefaulted)};
  Peer proxy{run.proxyParts.scheme, run.proxyParts.host, run.proxyParts.port, int(run.proxyParts.portDefaulted)};
  // open() reuses a kept connection only when it fits this attempt (same kind, name and port).
  int32_t openResult = None;
  if (!open(run.conn, target, run.hasProxy ? &proxy : nullptr, openResult))
    return stepEnd(openResult, run.conn.failedForGood ? FOLLOW_NONE : FOLLOW_COUNTED);
  StepOutcome outcome = deriveLocalPath(job);
  if (!outcome.goOn) return outcome;
  // Another worker's entry that writes the same local file goes first.
  if (run.share && !claimLocalFile(*run.share, run.lane, job.attempt.localPath)) return stepEnd(None, FOLLOW_NONE);
  announceLocalFile(job);
  addOutcome(outcome, examineLocalState(job));
  if (!outcome.goOn) return outcome;
  addOutcome(outcome, sendRequest(job, run.conn));
  if (!outcome.goOn || runState.stopRequested) return outcome;
  addOutcome(outcome, receiveResponse(job, run.conn));
  job.tally.httpStatus = job.attempt.httpStatus;
  // A large entity may be fetched in ranges over several connections (fetch/ranges).
  if (outcome.goOn) addOutcome(outcome, beginRanges(job, run.conn, run.hasProxy ? &proxy : nullptr));
  if (outcome.goOn) addOutcome(outcome, receiveBody(job, run.conn));
  if (job.partial.ranges) addOutcome(outcome, settleRanges(job, run.conn));
  addOutcome(outcome, finishResponse(job, run.conn));
  return outcome;
}

// A cut-short page renamed after its title is continued under that name: later attempts of
// the entry start from the path with the name appended, as later runs do from the entry's URI.
void keepTitleName(FetchJob& job) {
  char tail[kPathSize + 2];
  if (!formatText(tail, sizeof tail, "<%s>", pathFileName(job.attempt.localPath))) return;
  // The path is restored into uriText; its spare byte stays free.
  const size_t room = size_t(job.ask.uriText + sizeof job.ask.uriText - job.ask.entryParts.path) - 1;
  if (std::strlen(job.tally.entryPathCopy) + std::strlen(tail) < room) appendText(job.tally.entryPathCopy, tail);
}

// Counts the attempt that ended by what is to follow it. 0 when the entry is finished.
int countAttempt(FetchJob& job, AttemptFollow follow) {
  EntryTally& tally = job.tally;
  switch (follow) {
    case FOLLOW_DONE:
      return 0;
    case FOLLOW_NONE:
      tally.attemptsLeft = 0;
      return 1;
    case FOLLOW_FREE:
      return 1;
    case FOLLOW_REDIRECT:
      ++tally.redirects;
      copyText(tally.location, job.attempt.location);
      return 1;
    case FOLLOW_WHOLE:
      // An unfit partial answer costs nothing the first time in an entry.
      if (tally.wholeRefetched) break;
      tally.wholeRefetched = 1;
      return 1;
    case FOLLOW_COUNTED:
      break;
  }
  --tally.attemptsLeft;
  return 1;
}

// Waits before the entry's next counted attempt: the server's Retry-After, else the doubled
// pause of /wait:. 0 when a stop ended the wait.
int pauseBeforeRetry(FetchJob& job) {
  const uint64_t firstMs = uint64_t(fetchOptions.firstWait) * 1000;
  if (firstMs == 0) return 1;
  ++job.tally.retriesPaused;
  const bool asked = job.attempt.retryAfterGiven != 0;
  const uint32_t ms = asked ? job.attempt.retryAfterMs
                            : backoffPauseMs(uint32_t(firstMs < kBackoffLimitMs ? firstMs : kBackoffLimitMs),
                                             job.tally.retriesPaused, spreadDraw());
  const int attempt = int(fetchOptions.retryCount) - job.tally.attemptsLeft + 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Wait %u ms before attempt %d (%s).", ms, attempt,
           asked ? "Retry-After of the server" : "back-off");
  return pauseUnlessStopped(ms, runState.stopRequested, kSystemPauseClock);
}

// Writes the entry's final result. 0 when the list could not be pinned.
int settleEntry(FetchJob& job) {
  if (runState.stopRequested && job.tally.result == None) job.tally.result = Cancelled;
  // A complete file settles its entry in the finisher, once it has its final name.
  if (job.finished.stream) {
    handOverFinished(job.finished);
    return 1;
  }
  if (!writeEntryResult(uriList, job.ask.index, job.tally.result, job.tally.httpStatus)) {
    lockFailed();
    return 0;
  }
  settleExitCode(job.ask.index, job.tally.result);
  frontRowSettled(job.ask.index);
  return 1;
}

// With several workers: the connection for the entry on host (kept, parked or none), and a
// parked one closed when the connections would be too many.
void takeLaneConnection(RunContext& run, const char* host) {
  Connection toClose;
  resetConnection(toClose);
  exchangeConnection(*run.share, run.lane, run.conn, host, toClose);
  if (toClose.sock == kInvalidSocket) return;
  dropIfOtherHost(toClose, "");
  endSharedConnection(toClose);
}

// Works on entry job.ask.index (already taken up) until it is settled. 0 when the run must end
// because the list could not be pinned.
int fetchEntry(FetchJob& job, RunContext& run) {
  char shownUri[2 * kUriSize];  // the URI with its password masked
  maskUriPasswords(job.ask.uriText, shownUri, sizeof shownUri);
  frontSetUriField(shownUri);
  frontSetStatus("");
  frontRowBegun(job.ask.index);
  job.ask.share = run.share;
  splitUri(job.ask.uriText, job.ask.entryParts);
  applyDefaultPort(job.ask.entryParts);
  if (run.share) takeLaneConnection(run, job.ask.entryParts.host);
  dropIfOtherHost(run.conn, job.ask.entryParts.host);
  completeReferer(job);
  copyText(job.tally.entryPathCopy, sizeof job.tally.entryPathCopy, job.ask.entryParts.path);
  while (job.tally.attemptsLeft > 0) {
    const StepOutcome outcome = runAttempt(job, run);
    releasePartial(job);
    if (job.attempt.bodyFile) {
      std::fclose(job.attempt.bodyFile);
      job.attempt.bodyFile = nullptr;
    }
    if (job.attempt.titleRenamed) keepTitleName(job);
    job.tally.result = outcome.result;
    if (outcome.close) job.tally.keepConnection = 0;
    // A kept connection the server had closed while idle is no failed attempt: the attempt
    // is made again at once on a new connection and costs nothing.
    const int stale = run.conn.stale;
    // Only a cleanly finished exchange may leave its connection open.
    if (!stale && job.tally.result != Done && job.tally.result != NotModified) job.tally.keepConnection = 0;
    endAttempt(run.conn, job.attempt.target.host ? job.attempt.target.host : "", job.tally.keepConnection);
    if (runState.stopRequested) break;
    if (stale) continue;
    if (!countAttempt(job, outcome.follow)) break;
    if (outcome.follow == FOLLOW_COUNTED && job.tally.attemptsLeft > 0 && !pauseBeforeRetry(job)) break;
  }
  return settleEntry(job);
}

void runEntries(FetchJob& job, RunContext& run) {
  for (;;) {
    if (uriList.count.load() <= runState.currentIndex) return;
    UriEntry entry;
    char nextUri[kUriSize];
    const int32_t index = takeUpNextEntry(uriList, runState.currentIndex, entry, nextUri, sizeof nextUri);
    if (index == -2) {
      lockFailed();
      return;
    }
    if (index < 0) {
      runState.currentIndex = uriList.count.load();
      return;
    }
    runState.currentIndex = index;
    takeUpEntry(job, entry, index, nextUri);
    if (!fetchEntry(job, run)) return;
    if (runState.stopRequested) return;
    runState.currentIndex = index + 1;
  }
}

// One of several workers: takes up the next entry in list order until none is left, the run
// ends or stop was requested. Every line it logs for an entry carries the entry's number.
void runLane(FetchJob& job, RunContext& run) {
  LaneShare& share = *run.share;
  for (;;) {
    if (runState.stopRequested) break;
    UriEntry entry;
    const int32_t index = laneTakeUp(share, run.lane, entry);
    if (index == -2) lockFailed();
    if (index < 0) break;
    setLogEntryNumber(index + 1);
    // The connection is kept when a later pending entry is on the same host.
    char keepFor[kUriSize];
    findPendingWithPrefix(uriList, index + 1, entry.uri, hostPrefixLength(entry.uri), kKeepLookAhead, keepFor,
                          sizeof keepFor);
    takeUpEntry(job, entry, index, keepFor);
    const int settled = fetchEntry(job, run);
    releaseLocalFile(share, run.lane);
    if (!settled) endLanes(share);
    setLogEntryNumber(0);
    if (!settled) break;
  }
  endSharedConnection(run.conn);
  laneEnded(share, run.lane);
}

// The run with lanes workers (2..kMaxParallel), one of them on this thread, each with a
// context and a job of its own. A worker that cannot be started leaves the others to it.
void runLanes(int lanes) {
  SharedTls tls;
  auto share = std::make_unique<LaneShare>();
  beginLanes(*share, lanes, tls);
  std::vector<std::unique_ptr<RunContext>> runs;
  std::vector<std::unique_ptr<FetchJob>> jobs;
  std::vector<std::thread> threads;
  for (int k = 0; k < lanes; ++k) {
    auto run = std::make_unique<RunContext>();
    resetConnection(run->conn);
    shareTls(run->conn, tls);
    setUpProxy(*run);
    run->share = share.get();
    run->lane = k;
    runs.push_back(std::move(run));
    jobs.push_back(std::make_unique<FetchJob>());
  }
  for (int k = 1; k < lanes; ++k) {
    try {
      threads.emplace_back(runLane, std::ref(*jobs[size_t(k)]), std::ref(*runs[size_t(k)]));
    } catch (...) {
      break;
    }
  }
  runLane(*jobs[0], *runs[0]);
  for (std::thread& t : threads) t.join();
  for (Connection& parked : share->parked) endSharedConnection(parked);
  endSharedTls(tls);
  if (runState.currentIndex.load() < uriList.count.load()) runState.currentIndex = uriList.count.load();
}

}  // namespace

void fetchWorker() {
  auto run = std::make_unique<RunContext>();
  if (beginRun(run->conn)) {
    readBodySettings();
    runState.currentIndex = 0;
    setUpProxy(*run);
    beginFinishing();
    const int lanes = int(parallelCount(fetchOptions));
    if (lanes > 1) {
      runLanes(lanes);
    } else {
      auto job = std::make_unique<FetchJob>();  // value-initialised: every part as a new record
      runEntries(*job, *run);
    }
    endFinishing();
    endRun(run->conn);
  }
  closeLog();
  runState.idle = 1;
  frontFetchEnded();
}

int startFetch() {
  std::lock_guard<std::mutex> hold(workerGuard);
  if (runState.idle.load() != 1) return 0;
  if (workerThread.joinable()) {
    if (workerThread.get_id() == std::this_thread::get_id())
      workerThread.detach();
    else
      workerThread.join();
  }
  runState.idle = 0;
  try {
    workerThread = std::thread(fetchWorker);
  } catch (...) {
    runState.idle = 1;
    return 0;
  }
  return 1;
}

void waitFetchEnded() {
  std::lock_guard<std::mutex> hold(workerGuard);
  if (workerThread.joinable() && workerThread.get_id() != std::this_thread::get_id()) workerThread.join();
}

void reportProgress(FetchJob& job) {
  int64_t total = job.attempt.entityLength > 0    ? job.attempt.entityLength
                  : job.attempt.contentLength > 0 ? job.attempt.contentLength
                                                  : 0;
  if (total <= 0) return;
  // Fetched in ranges, the entry's figure is the bytes done of the whole.
  const int64_t inRanges = rangeBytesDone(job);
  int64_t percent = (inRanges >= 0 ? inRanges : job.partial.partialSize) * 100 / total;
  if (percent > 1000000) percent = 1000000;
  if (percent == job.attempt.lastPercent) return;
  if (!writeEntryProgress(uriList, job.ask.index, progressResult(int32_t(percent)))) return;
  job.attempt.lastPercent = int32_t(percent);
  frontRowProgress(job.ask.index);
}

void listLockFailed() { lockFailed(); }

int appendEntryName(int32_t index, const char* name) {
  char text[kUriSize];
  if (!formatText(text, sizeof text, "<%s>", name)) return 0;
  const int done = appendEntryUri(uriList, index, text);
  if (done) frontRowRenamed(index);
  return done;
}
