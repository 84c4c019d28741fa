// Finishes the output file of an attempt and names pages without a file name after their title.
#include "fetch/completion.h"

#include <cinttypes>
#include <cstring>
#include "config/paths.h"
#include "diag/log.h"
#include "fetch/body.h"
#include "fetch/local_name.h"
#include "fetch/title.h"
#include "fetch/worker.h"
#include "front/front.h"
#include "platform/durable_finish.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

// Dates the file of stream (named path in the log) with the server's Last-Modified.
void setServerTime(const SystemTime& lastModified, FILE* stream, const char* path) {
  if (lastModified.year == 0) return;
  FileTime time;
  if (!systemTimeToFileTime(lastModified, time)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API SystemTimeToFileTime() failed !");
  } else if (!setStreamFileTime(stream, time)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API SetFileTime() failed !");
  } else {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Modify file time of %s.", path);
    return;
  }
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Modify file time of %s failed !", path);
}

void logLengths(const char* label, int64_t total, int64_t actual) {
  writeLog(LOG_TIME | LOG_EOL | LOG_HEADER, "%sLength(%" PRId64 ") is %s than actual received length(%" PRId64 ") !",
           label, total, total > actual ? "larger" : "smaller", actual);
}

bool isUnknownTitleName(const FetchJob& job) {
  return std::strcmp(job.attempt.localPath + job.attempt.nameOffset, UnknownTitleName) == 0;
}

// A partial page renamed after its title is continued under that name (the worker starts
// later attempts from it): its entity-tag file (oldTagPath, beside the old name) follows it.
void keepTitleName(FetchJob& job, const char* oldTagPath) {
  char newTagPath[kPathSize + 8];
  if (fileExists(oldTagPath) && formatText(newTagPath, sizeof newTagPath, "%s.ETag", job.attempt.localPath))
    renameNoReplace(oldTagPath, newTagPath);
  job.attempt.titleRenamed = 1;
}

// Writes what is still gathered for the output file. 0 when the file did not take it all:
// the file is short (logged).
int flushOutput(FetchJob& job, const char* path) {
  if (writeBuffered(job)) return 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fclose() for %s failed !", path);
  job.attempt.transferFailed = 1;
  return 0;
}

// Closes the stream of a local file (named path in the log).
void closeStream(FILE* stream, const char* path) {
  if (std::fclose(stream) == 0)
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Close local file %s.", path);
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fclose() for %s failed !", path);
}

// Closes the output stream (the partial file's: its lock goes with it).
void closeOutput(FetchJob& job, const char* path) {
  closeStream(job.attempt.outFile, path);
  if (job.partial.partialFile == job.attempt.outFile) job.partial.partialFile = nullptr;
  job.attempt.outFile = nullptr;
}

// The output of an answer that is no entity is deleted, while its lock is still held, and closed.
void dropOutput(FetchJob& job) {
  if (deleteFile(job.partial.partialPath))
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s because error !?", job.partial.partialPath);
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", job.partial.partialPath);
  closeOutput(job, job.partial.partialPath);
}

}  // namespace

void dateFinished(FinishedFile& f) { setServerTime(f.lastModified, f.stream, f.partialPath); }

int nameFinished(FinishedFile& f) {
  if (renameFinished(f.partialPath, f.finalPath, int(f.replace))) return 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API MoveFile() for rename %s as %s failed !", f.partialPath,
           f.finalPath);
  return 0;
}

void closeFinished(FinishedFile& f, int done) {
  closeStream(f.stream, done ? f.finalPath : f.partialPath);
  f.stream = nullptr;
  if (!done) return;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "%s %s/%s Successed.", f.method, f.host, f.path);
  if (f.lengthTotal >= 0 && f.lengthTotal != f.lengthActual) logLengths(f.lengthLabel, f.lengthTotal, f.lengthActual);
  if (f.recordPath[0]) {
    if (deleteFile(f.recordPath))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete ETag file %s.", f.recordPath);
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", f.recordPath);
  }
}

int32_t finishWithoutFlush(FinishedFile& f) {
  const int named = nameFinished(f);
  if (named) {
    // Dated under its new name, as the log says.
    setServerTime(f.lastModified, f.stream, f.finalPath);
  } else {
    dateFinished(f);
  }
  closeFinished(f, named);
  return named ? Done : SaveFailed;
}

void announceLocalFile(const FetchJob& job) {
  char full[kPathSize * 4];
  frontFileChosen(job.ask.index, fullPath(job.attempt.localPath, full, sizeof full) ? full : job.attempt.localPath);
}

CompletionVerdict judgeCompletion(const CompletionFacts& f) {
  CompletionVerdict v{COMPLETION_NO_ENTITY, 0, 1, -1, "Unknown", f.partialSize + f.excessBytes};
  if (f.status >= 300 && !f.rangeComplete) return v;
  if (f.entityLength > 0) {
    v.total = f.entityLength;
    v.label = "Entity";
  } else if (f.contentLength > 0) {
    v.total = f.contentLength;
    v.label = "Content";
  }
  // An HTTP/1.0 server that answers a range with 206 does continue files: what it sent is
  // judged by its lengths and kept for a resume like any other partial answer.
  const bool http10 = f.http10Request || (f.http10Answer && f.status != 206);
  v.resumable = !http10;
  const int64_t rangeNeed =
      f.contentLength > f.entityLength - f.resumeOffset ? f.contentLength : f.entityLength - f.resumeOffset;
  v.complete = f.rangeComplete || http10 || v.total <= f.partialSize ||
               (f.status == 206 && f.partialSize - f.resumeOffset >= rangeNeed);
  if (!f.connectionBroken && !f.transferFailed && !f.stopped && v.complete)
    v.kind = COMPLETION_WHOLE;
  else
    v.kind = http10 ? COMPLETION_CUT_UNRESUMABLE : COMPLETION_CUT;
  return v;
}

namespace {

// The body of a refused answer is kept in its ".err" file as far as it came.
void finishErrorBody(FetchJob& job) {
  char errPath[kPathSize + 8];
  formatText(errPath, sizeof errPath, "%s.err", job.attempt.localPath);
  if (!writeBuffered(job)) writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fwrite() to %s failed !", errPath);
  closeOutput(job, errPath);
}

// A page without a file name takes the name of its title while it is still the ".Get", so that
// its final name is known before it is handed over; its record follows it.
void nameByTitleFirst(FetchJob& job) {
  AttemptFinds& a = job.attempt;
  char oldTagPath[kPathSize + 8];
  formatText(oldTagPath, sizeof oldTagPath, "%s.ETag", a.localPath);
  if (!renameByTitle(a.localPath, sizeof a.localPath, ".Get")) return;
  formatText(job.partial.partialPath, sizeof job.partial.partialPath, "%s.Get", a.localPath);
  keepTitleName(job, oldTagPath);
  job.partial.localCopyFound = 0;  // the title's name was free
  announceLocalFile(job);
}

// The complete body, still the ".Get" under its lock, becomes job.finished. With /nosync it
// gets its final name at once and the entry ends Done (SaveFailed, no other attempt, when it
// cannot be named); else the worker hands it to the finisher, which settles the entry.
StepOutcome finishWhole(FetchJob& job, const CompletionVerdict& verdict) {
  AttemptFinds& a = job.attempt;
  if (isUnknownTitleName(job)) nameByTitleFirst(job);
  FinishedFile& f = job.finished;
  f.stream = a.outFile;
  a.outFile = nullptr;
  job.partial.partialFile = nullptr;
  copyText(f.partialPath, job.partial.partialPath);
  copyText(f.finalPath, a.localPath);
  f.recordPath[0] = '\0';
  if (job.partial.recordSeen) formatText(f.recordPath, sizeof f.recordPath, "%s.ETag", a.localPath);
  f.replace = job.partial.localCopyFound;
  f.lastModified = a.lastModified;
  f.method = isPostAttempt(job) ? "POST" : "GET";
  copyText(f.host, a.target.host ? a.target.host : "");
  copyText(f.path, a.target.path ? a.target.path : "");
  f.lengthLabel = verdict.label;
  f.lengthTotal = verdict.total;
  f.lengthActual = verdict.actual;
  f.index = job.ask.index;
  f.httpStatus = a.httpStatus;
  if (!fetchOptions.noSync) return stepEnd(Done, FOLLOW_DONE);
  const int32_t result = finishWithoutFlush(f);
  return stepEnd(result, result == Done ? FOLLOW_DONE : FOLLOW_NONE);
}

// Without ranges the rest could not be fetched later: the cut-short file is removed.
StepOutcome dropUnresumable(FetchJob& job) {
  const char* partialPath = job.partial.partialPath;
  if (deleteFile(partialPath))
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s because host %s.", partialPath,
             job.attempt.responseIsHttp10 ? "respnses HTTP/1.0" : "may not support partial get");
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) which is unable to suspend failed !", partialPath);
  closeOutput(job, partialPath);
  return StepOutcome{.goOn = 0, .fallback = NotResumable};
}

// Cut short: the body stays under its ".Get" name for a resume.
StepOutcome keepSuspended(FetchJob& job, const CompletionVerdict& verdict) {
  AttemptFinds& a = job.attempt;
  if (!verdict.complete) logLengths(verdict.label, verdict.total, verdict.actual);
  setServerTime(a.lastModified, a.outFile, job.partial.partialPath);
  if (isUnknownTitleName(job)) nameByTitleFirst(job);
  closeOutput(job, job.partial.partialPath);
  return StepOutcome{.goOn = 0, .fallback = Suspended};
}

}  // namespace

StepOutcome finishResponse(FetchJob& job, Connection& conn) {
  AttemptFinds& a = job.attempt;
  const PartialState& p = job.partial;
  if (!a.outFile) return stepEnd(None);
  if (a.outIsErr) {
    finishErrorBody(job);
    return stepEnd(None);
  }
  const CompletionFacts facts{a.httpStatus,
                              int(a.rangeComplete),
                              fetchOptions.useHttp10 ? 1 : 0,
                              int(a.responseIsHttp10),
                              a.entityLength,
                              a.contentLength,
                              p.partialSize,
                              p.resumeOffset,
                              a.excessBytes,
                              conn.broken,
                              int(a.transferFailed),
                              runState.stopRequested ? 1 : 0};
  const CompletionVerdict verdict = judgeCompletion(facts);
  if (verdict.kind == COMPLETION_NO_ENTITY) {
    dropOutput(job);
    return StepOutcome{.goOn = 0, .fallback = progressResult(0)};
  }
  // A body that is whole never needs its record on the disk; its last bytes must still
  // reach the file.
  if (verdict.kind == COMPLETION_WHOLE) job.partial.recordPending = 0;
  const int flushed = flushOutput(job, p.partialPath);
  if (flushed && verdict.kind == COMPLETION_WHOLE) return finishWhole(job, verdict);
  StepOutcome outcome = verdict.resumable ? keepSuspended(job, verdict) : dropUnresumable(job);
  // A short file is a failed save: no other attempt.
  if (!flushed) {
    outcome.result = SaveFailed;
    outcome.follow = FOLLOW_NONE;
  }
  return outcome;
}

int renameByTitle(char* path, size_t pathSize, const char* suffix) {
  int renamed = 0;
  char current[kPathSize + 8];
  if (!formatText(current, sizeof current, "%s%s", path, suffix)) return 0;
  FILE* file = openFile(current, "rb");
  if (!file) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen() for %s read title failed !", current);
  } else {
    TitleScan scan;
    startTitleScan(scan);
    char block[4096];
    int finished = 0;
    size_t count;
    while (!finished && (count = std::fread(block, 1, sizeof block, file)) > 0)
      finished = feedTitleScan(scan, block, count);
    if (!finished) finishTitleScan(scan);
    std::fclose(file);
    char name[kPathSize];
    if (titleFileName(scan, name, sizeof name)) {
      char newPath[kPathSize];
      char newFile[kPathSize + 8];
      size_t folderLength = size_t(pathFileName(path) - path);
      if (copyTextN(newPath, sizeof newPath, path, folderLength) && appendText(newPath, name) &&
          formatText(newFile, sizeof newFile, "%s%s", newPath, suffix)) {
        // A title is the server's choice: a name that is no plain data file, or one of the
        // program's own files, gives the numbered name instead.
        // The final name must be free too: a partial page that completes later takes it.
        if (!mayTakeServerName(name) || touchesOwnFile(newPath)) {
          writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, kUnsafeLocalNameLog, name);
        } else if (!(suffix[0] && fileExists(newPath)) && renameNoReplace(current, newFile)) {
          copyText(path, pathSize, newPath);
          renamed = 1;
        } else {
          writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API MoveFile() for rename %s as %s failed !", current, newFile);
        }
      }
    }
  }
  if (!renamed) {
    char numbered[kPathSize];
    char numberedFile[kPathSize + 8];
    bool found = false;
    for (int number = 0; number < 100000 && !found; ++number) {
      if (!formatText(numbered, sizeof numbered, "%s%03d", path, number) ||
          !formatText(numberedFile, sizeof numberedFile, "%s%s", numbered, suffix))
        break;
      found = !fileExists(numbered) && !fileExists(numberedFile) && !touchesOwnFile(numbered);
    }
    if (!found) return 0;
    if (!renameNoReplace(current, numberedFile)) {
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API MoveFile() for rename %s as %s failed !", current, numberedFile);
      return 0;
    }
    copyText(path, pathSize, numbered);
  }
  appendEntryName(runState.currentIndex, pathFileName(path));
  return 1;
}
