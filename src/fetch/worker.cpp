// The fetch worker thread: the run's start and end, the choice of the next entry, its set-up,
// the attempts and their accounting, settling, progress and stop. Owns the run's Connection
// and the FetchJob; reaches the front end only through front/, never while the list is pinned.
#include "fetch/worker.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include "diag/log.h"
#include "fetch/body.h"
#include "fetch/completion.h"
#include "fetch/naming.h"
#include "fetch/request.h"
#include "fetch/response.h"
#include "fetch/resume.h"
#include "front/front.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

std::mutex workerGuard;
std::thread workerThread;

// What a run keeps across entries besides the Connection.
struct RunContext {
  Connection conn;
  char proxyText[kLongTextSize + 1];  // FetchOptions.proxy, split in place into proxyParts
  UriParts proxyParts;
  int hasProxy;
};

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
  std::memset(&job, 0, offsetof(FetchJob, requestBuffer));
  job.index = index;
  copyText(job.uriText, sizeof job.uriText, entry.uri);
  copyText(job.refererText, entry.referer);
  copyText(job.saveFolder, entry.saveFolder);
  job.modifiedSince = entry.modifiedSince;
  job.attemptsLeft = int32_t(fetchOptions.retryCount);
  job.again = 1;
  job.redirects = 0;
  job.keepConnection = 0;
  job.requestBuffer[0] = '\0';
  if (fetchOptions.useHttp10 || nextUri[0] == '\0') return;
  // Keep the connection when the next pending entry is on the same host.
  size_t prefix = hostPrefixLength(job.uriText);
  if (prefix > 0 && compareNoCaseN(nextUri, job.uriText, prefix) == 0) job.keepConnection = 1;
}

// A Referer without "://" is taken relative to the entry's URI (its port kept):
//   URI http://h:8080/dir/page.htm, Referer "index.htm" -> "http://h:8080/dir/index.htm"
void completeReferer(FetchJob& job) {
  if (job.refererText[0] == '\0' || findText(job.refererText, "://")) return;
  char absolute[kUriSize];
  char port[8] = "";
  if (!job.entryParts.portDefaulted) formatText(port, sizeof port, ":%hu", job.entryParts.port);
  formatText(absolute, sizeof absolute, "%s://%s%s/%s", job.entryParts.scheme, job.entryParts.host, port,
             job.entryParts.path);
  char* slash = findLastChar(absolute, '/');
  slash[1] = '\0';
  appendText(absolute, job.refererText);
  copyText(job.refererText, absolute);
}

// Puts entryParts.path back as it was split (naming cuts the alternative name off it).
void restoreEntryPath(FetchJob& job) {
  char* path = job.entryParts.path;
  if (path >= job.uriText && path < job.uriText + sizeof job.uriText)
    copyText(path, size_t(job.uriText + sizeof job.uriText - path), job.entryPathCopy);
}

void chooseTarget(FetchJob& job) {
  if (job.redirects > 0) {
    copyText(job.previousLocation, job.location);
    copyText(job.targetText, sizeof job.targetText, job.location);
    splitUri(job.targetText, job.target);
    applyDefaultPort(job.target);
  } else {
    job.target = job.entryParts;
  }
  job.crossHost = compareNoCase(job.target.scheme, job.entryParts.scheme) != 0 ||
                  compareNoCase(job.target.host, job.entryParts.host) != 0 || job.target.port != job.entryParts.port;
}

// One attempt, up to the end of its response. The connection is ended by the caller.
void runAttempt(FetchJob& job, RunContext& run) {
  job.result = None;
  restoreEntryPath(job);
  job.bodyFile = nullptr;
  job.outFile = nullptr;
  chooseTarget(job);
  Peer target{job.target.scheme, job.target.host, job.target.port, int(job.target.portDefaulted)};
  Peer proxy{run.proxyParts.scheme, run.proxyParts.host, run.proxyParts.port, int(run.proxyParts.portDefaulted)};
  // open() reuses a kept connection only when it fits this attempt (same kind, name and port).
  if (!open(run.conn, target, run.hasProxy ? &proxy : nullptr, job.result)) {
    if (run.conn.failedForGood) job.attemptsLeft = 0;
    return;
  }
  if (!deriveLocalPath(job)) return;
  announceLocalFile(job);
  if (!examineLocalState(job)) return;
  if (!sendRequest(job, run.conn)) return;
  if (runState.stopRequested) return;
  if (receiveResponse(job, run.conn)) receiveBody(job, run.conn);
  finishResponse(job, run.conn);
}

// Writes the entry's final result. 0 when the list could not be pinned.
int settleEntry(FetchJob& job) {
  if (runState.stopRequested && job.result == None) job.result = Cancelled;
  if (!writeEntryResult(uriList, job.index, job.result, job.httpStatus)) {
    lockFailed();
    return 0;
  }
  runState.exitCode = job.result;
  frontRowSettled(job.index);
  return 1;
}

// Works on entry job.index (already taken up) until it is settled. 0 when the run must end
// because the list could not be pinned.
int fetchEntry(FetchJob& job, RunContext& run) {
  frontSetUriField(job.uriText);
  frontSetStatus("");
  frontRowBegun(job.index);
  splitUri(job.uriText, job.entryParts);
  applyDefaultPort(job.entryParts);
  dropIfOtherHost(run.conn, job.entryParts.host);
  completeReferer(job);
  copyText(job.entryPathCopy, sizeof job.entryPathCopy, job.entryParts.path);
  while (job.attemptsLeft > 0) {
    runAttempt(job, run);
    releasePartial(job);
    if (job.bodyFile) {
      std::fclose(job.bodyFile);
      job.bodyFile = nullptr;
    }
    // A kept connection the server had closed while idle is no failed attempt: the attempt
    // is made again at once on a new connection and costs nothing.
    const int stale = run.conn.stale;
    // Only a cleanly finished exchange may leave its connection open.
    if (!stale && job.result != Done && job.result != NotModified) job.keepConnection = 0;
    endAttempt(run.conn, job.target.host ? job.target.host : "", job.keepConnection);
    if (runState.stopRequested) break;
    if (stale) continue;
    if (!job.again) break;
    --job.attemptsLeft;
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

}  // namespace

void fetchWorker() {
  auto run = std::make_unique<RunContext>();
  auto job = std::make_unique<FetchJob>();
  std::memset(job.get(), 0, sizeof *job);
  if (beginRun(run->conn)) {
    runState.currentIndex = 0;
    run->hasProxy = fetchOptions.proxy[0] != '\0';
    if (run->hasProxy) {
      copyText(run->proxyText, sizeof run->proxyText, fetchOptions.proxy);
      splitUri(run->proxyText, run->proxyParts);
      applyDefaultPort(run->proxyParts);
    }
    runEntries(*job, *run);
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
  int64_t total = job.entityLength > 0 ? job.entityLength : job.contentLength > 0 ? job.contentLength : 0;
  if (total <= 0) return;
  int64_t percent = job.partialSize * 100 / total;
  if (percent > 1000000) percent = 1000000;
  if (percent == job.lastPercent) return;
  if (!writeEntryProgress(uriList, job.index, progressResult(int32_t(percent)))) return;
  job.lastPercent = int32_t(percent);
  frontRowProgress(job.index);
}

int appendEntryName(int32_t index, const char* name) {
  char text[kUriSize];
  if (!formatText(text, sizeof text, "<%s>", name)) return 0;
  const int done = appendEntryUri(uriList, index, text);
  if (done) frontRowRenamed(index);
  return done;
}
