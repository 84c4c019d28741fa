// The finisher thread: gathers the complete files the workers hand over into batches (up to
// kFinishBatchFiles, or what came within kFinishBatchMs of the first), and finishes each
// batch in the order that makes it durable: every file dated, the batch's data flushed, each
// file renamed to its final name, each folder concerned flushed once; only then is an entry
// counted done. Owns the files handed over until they are closed.
#include "fetch/finisher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "fetch/completion.h"
#include "fetch/worker.h"
#include "front/front.h"
#include "platform/clock.h"
#include "platform/durable_finish.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

// Files waiting at most: each holds an open stream (the Windows C library allows 512).
constexpr size_t kWaitingLimit = 2 * kFinishBatchFiles;
// Threads that flush files one by one.
constexpr int kFlushThreads = 4;
// A flush of a whole file system that takes longer than this carries other programs' data
// too (a copy of gigabytes beside the run): the run then flushes its own files one by one,
// so that its downloads do not wait for theirs.
constexpr uint64_t kSlowFileSystemFlushMs = 1000;

struct Finisher {
  std::mutex guard;
  std::condition_variable changed;   // files came, a batch was finished, or the end was asked
  std::deque<FinishedFile> waiting;  // handed over, not in a batch yet
  std::vector<std::string> inBatch;  // the final names of the batch being finished
  std::thread thread;
  bool running = false;  // the thread runs
  bool ending = false;   // finish what is there at once, then end
  int way = FLUSH_FILE_SYSTEM;
  uint64_t ticketWritten = 0;  // the place (index + 1) of the entry whose result is the exit code
};
Finisher finisher;

// Makes result the exit code when no entry after ticket has given one (finisher.guard held).
void writeExitCode(uint64_t ticket, int32_t result) {
  if (ticket <= finisher.ticketWritten) return;
  finisher.ticketWritten = ticket;
  runState.exitCode = result;
}

// While it lives, the calling thread's log lines carry the number of f's entry when several
// entries are fetched at once, as the worker's lines of that entry do.
class EntryLines {
 public:
  explicit EntryLines(const FinishedFile& f)
      : before_(setLogEntryNumber(parallelCount(fetchOptions) > 1 ? f.index + 1 : 0)) {}
  ~EntryLines() { setLogEntryNumber(before_); }
  EntryLines(const EntryLines&) = delete;
  EntryLines& operator=(const EntryLines&) = delete;

 private:
  int before_;
};

void logFlushFailed(const FinishedFile& f, uint32_t code) {
  EntryLines lines(f);
  ErrorText text(code);
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API FlushFileBuffers() for %s failed(%08X/%s) !", f.partialPath, code,
           text.text());
}

// Flushes each file of batch whose flushed[i] is 0, from a few threads; flushed[i] becomes
// 1 for those that reached the disk. Failures are logged.
void flushEachFile(std::vector<FinishedFile>& batch, std::vector<int>& flushed, const std::vector<size_t>& which) {
  std::atomic<size_t> next{0};
  std::vector<uint32_t> codes(batch.size(), 0);
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < which.size();) {
      const size_t i = which[k];
      if (flushFileData(batch[i].stream))
        flushed[i] = 1;
      else
        codes[i] = lastSystemError();
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min<size_t>(kFlushThreads, which.size());
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // the threads there are do all of it
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  for (size_t i : which)
    if (!flushed[i]) logFlushFailed(batch[i], codes[i]);
}

// The batch's data on the disk: one flush of each file system concerned where the system
// offers it and that way was chosen, else (or where that flush failed) each file's own.
void flushBatch(std::vector<FinishedFile>& batch, std::vector<int>& flushed, int way) {
  std::vector<size_t> eachFile;
  if (way == FLUSH_FILE_SYSTEM) {
    uint64_t ownBytes = 0;
    for (const FinishedFile& f : batch) ownBytes += uint64_t(f.lengthActual > 0 ? f.lengthActual : 0);
    std::vector<uint64_t> systems;
    std::vector<int> systemFlushed;
    for (size_t i = 0; i < batch.size(); ++i) {
      const uint64_t system = fileSystemOf(batch[i].stream);
      size_t s = 0;
      while (s < systems.size() && systems[s] != system) ++s;
      if (s == systems.size()) {
        systems.push_back(system);
        systemFlushed.push_back(system != 0 && flushFileSystem(batch[i].stream, ownBytes) == 1);
      }
      if (systemFlushed[s])
        flushed[i] = 1;
      else
        eachFile.push_back(i);
    }
  } else {
    for (size_t i = 0; i < batch.size(); ++i) eachFile.push_back(i);
  }
  if (!eachFile.empty()) flushEachFile(batch, flushed, eachFile);
}

// The folder part of a path, without its separator ("" for a bare name: the current folder).
std::string folderOf(const char* path) { return std::string(path, size_t(pathFileName(path) - path)); }

// The entry of f settles with result: written into the list and the row redrawn.
void settle(const FinishedFile& f, int32_t result) {
  if (!writeEntryResult(uriList, f.index, result, f.httpStatus)) {
    listLockFailed();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(finisher.guard);
    writeExitCode(f.ticket, result);
  }
  frontRowSettled(f.index);
}

// Finishes the batch; returns how long its flush took (ms).
uint64_t finishBatch(std::vector<FinishedFile>& batch, int way) {
  for (FinishedFile& f : batch) {
    EntryLines lines(f);
    dateFinished(f);
  }
  std::vector<int> flushed(batch.size(), 0);
  const uint64_t flushStart = tickMs();
  flushBatch(batch, flushed, way);
  const uint64_t flushMs = tickMs() - flushStart;
  std::vector<int> named(batch.size(), 0);
  std::vector<std::string> folders;
  for (size_t i = 0; i < batch.size(); ++i) {
    EntryLines lines(batch[i]);
    if (!flushed[i] || !(named[i] = nameFinished(batch[i]))) continue;
    std::string folder = folderOf(batch[i].finalPath);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  std::vector<std::string> failedFolders;
  for (const std::string& folder : folders) {
    // The folder as the system names it: its separator stays for a root ("/", "C:\").
    std::string name = folder;
    if (name.size() > 1 && name.back() == kPathSeparator && name[name.size() - 2] != ':') name.pop_back();
    if (flushFolder(name.c_str())) continue;
    const uint32_t code = lastSystemError();
    ErrorText text(code);
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API FlushFileBuffers() for %s failed(%08X/%s) !",
             name.empty() ? "." : name.c_str(), code, text.text());
    failedFolders.push_back(folder);
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    FinishedFile& f = batch[i];
    EntryLines lines(f);
    const bool durable =
        named[i] && std::find(failedFolders.begin(), failedFolders.end(), folderOf(f.finalPath)) == failedFolders.end();
    closeFinished(f, durable);
    settle(f, durable ? Done : SaveFailed);
  }
  return flushMs;
}

void finisherLoop() {
  lowerThreadPriority();
  std::unique_lock<std::mutex> lock(finisher.guard);
  for (;;) {
    finisher.changed.wait(lock, [] { return !finisher.waiting.empty() || finisher.ending; });
    if (finisher.waiting.empty()) return;
    // A batch gathers for a while after its first file; a stop or the run's end takes it as it is.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinishBatchMs);
    finisher.changed.wait_until(lock, due, [] {
      return finisher.waiting.size() >= size_t(kFinishBatchFiles) || finisher.ending || runState.stopRequested;
    });
    std::vector<FinishedFile> batch;
    while (!finisher.waiting.empty() && batch.size() < size_t(kFinishBatchFiles)) {
      batch.push_back(finisher.waiting.front());
      finisher.waiting.pop_front();
      finisher.inBatch.emplace_back(batch.back().finalPath);
    }
    const int way = finisher.way;
    finisher.changed.notify_all();  // room for more files
    lock.unlock();
    const uint64_t flushMs = finishBatch(batch, way);
    lock.lock();
    if (way == FLUSH_FILE_SYSTEM && flushMs > kSlowFileSystemFlushMs) finisher.way = FLUSH_EACH_FILE;
    finisher.inBatch.clear();
    finisher.changed.notify_all();
  }
}

bool nameWaits(const char* finalPath) {
  for (const FinishedFile& f : finisher.waiting)
    if (std::strcmp(f.finalPath, finalPath) == 0) return true;
  for (const std::string& name : finisher.inBatch)
    if (name == finalPath) return true;
  return false;
}

}  // namespace

void beginFinishing(int way) {
  std::lock_guard<std::mutex> hold(finisher.guard);
  finisher.way = way;
  finisher.ending = false;
  finisher.ticketWritten = 0;
  try {
    finisher.thread = std::thread(finisherLoop);
    finisher.running = true;
  } catch (...) {
    finisher.running = false;  // each file is finished as it is handed over
  }
}

void handOverFinished(FinishedFile& file) {
  FinishedFile taken = file;
  file.stream = nullptr;
  std::unique_lock<std::mutex> lock(finisher.guard);
  taken.ticket = uint64_t(taken.index) + 1;
  if (!finisher.running) {
    const int way = finisher.way;
    lock.unlock();
    std::vector<FinishedFile> batch{taken};
    finishBatch(batch, way);
    return;
  }
  finisher.changed.wait(lock, [] { return finisher.waiting.size() < kWaitingLimit; });
  finisher.waiting.push_back(taken);
  // The finisher waits for a first file, then for a full batch (or its time): woken only then.
  const size_t count = finisher.waiting.size();
  if (count == 1 || count >= size_t(kFinishBatchFiles)) finisher.changed.notify_all();
}

void endFinishing() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(finisher.guard);
    finisher.ending = true;
    finisher.changed.notify_all();
    thread.swap(finisher.thread);
    finisher.running = false;
  }
  if (thread.joinable()) thread.join();
}

void waitFinishedName(const char* finalPath) {
  std::unique_lock<std::mutex> lock(finisher.guard);
  finisher.changed.wait(lock, [&] { return !nameWaits(finalPath); });
}

void settleExitCode(int32_t index, int32_t result) {
  std::lock_guard<std::mutex> hold(finisher.guard);
  writeExitCode(uint64_t(index) + 1, result);
}
