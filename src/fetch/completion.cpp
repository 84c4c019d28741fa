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
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

// Dates the file of stream (named path in the log) with the server's Last-Modified.
void setServerTime(const FetchJob& job, FILE* stream, const char* path) {
  if (job.lastModified.year == 0) return;
  FileTime time;
  if (!systemTimeToFileTime(job.lastModified, time)) {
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
  return std::strcmp(job.localPath + job.nameOffset, UnknownTitleName) == 0;
}

// A partial page renamed after its title is continued under that name: later attempts of the
// entry start from the path with the name appended, as later runs do from the entry's URI, and
// its entity-tag file (oldTagPath, beside the old name) follows it.
void keepTitleName(FetchJob& job, const char* oldTagPath) {
  char newTagPath[kPathSize + 8];
  if (fileExists(oldTagPath) && formatText(newTagPath, sizeof newTagPath, "%s.ETag", job.localPath))
    renameNoReplace(oldTagPath, newTagPath);
  char tail[kPathSize + 2];
  if (!formatText(tail, sizeof tail, "<%s>", pathFileName(job.localPath))) return;
  // The path is restored into uriText; its spare byte stays free.
  const size_t room = size_t(job.uriText + sizeof job.uriText - job.entryParts.path) - 1;
  if (std::strlen(job.entryPathCopy) + std::strlen(tail) < room) appendText(job.entryPathCopy, tail);
}

// Writes what is still gathered for the output file. 0 (with the attempt failed and no
// further attempt) when the file did not take it all: the file is short.
int flushOutput(FetchJob& job, const char* path) {
  if (writeBuffered(job)) return 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fclose() for %s failed !", path);
  job.attemptsLeft = 0;
  job.result = SaveFailed;
  job.transferFailed = 1;
  return 0;
}

// Closes the output stream (the partial file's: its lock goes with it).
void closeOutput(FetchJob& job, const char* path) {
  if (std::fclose(job.outFile) == 0)
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Close local file %s.", path);
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fclose() for %s failed !", path);
  if (job.partialFile == job.outFile) job.partialFile = nullptr;
  job.outFile = nullptr;
}

// The output of an answer that is no entity is deleted, while its lock is still held, and closed.
void dropOutput(FetchJob& job) {
  if (deleteFile(job.partialPath))
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s because error !?", job.partialPath);
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", job.partialPath);
  closeOutput(job, job.partialPath);
}

// The complete body gets its final name, still under the partial file's lock: over the old
// copy when this was a refresh of one, else never over a file. 1 on success.
int giveFinalName(FetchJob& job) {
  const int moved = job.localCopyFound ? replaceFile(job.partialPath, job.localPath)
                                       : renameNoReplace(job.partialPath, job.localPath);
  if (moved) return 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API MoveFile() for rename %s as %s failed !", job.partialPath,
           job.localPath);
  job.attemptsLeft = 0;
  job.result = SaveFailed;
  return 0;
}

}  // namespace

void announceLocalFile(const FetchJob& job) {
  char full[kPathSize * 4];
  frontFileChosen(job.index, fullPath(job.localPath, full, sizeof full) ? full : job.localPath);
}

void finishResponse(FetchJob& job, Connection& conn) {
  if (!job.outFile) return;
  if (job.outIsErr) {
    char errPath[kPathSize + 8];
    formatText(errPath, sizeof errPath, "%s.err", job.localPath);
    if (!writeBuffered(job)) writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fwrite() to %s failed !", errPath);
    closeOutput(job, errPath);
    return;
  }

  if (job.httpStatus >= 300 && !job.rangeComplete) {
    if (job.result == None) job.result = progressResult(0);
    dropOutput(job);
    return;
  }

  int64_t total = -1;
  const char* label = "Unknown";
  if (job.entityLength > 0) {
    total = job.entityLength;
    label = "Entity";
  } else if (job.contentLength > 0) {
    total = job.contentLength;
    label = "Content";
  }
  // An HTTP/1.0 server that answers a range with 206 does continue files: what it sent is
  // judged by its lengths and kept for a resume like any other partial answer.
  const bool http10 = fetchOptions.useHttp10 || (job.responseIsHttp10 && job.httpStatus != 206);
  const int64_t rangeNeed =
      job.contentLength > job.entityLength - job.resumeOffset ? job.contentLength : job.entityLength - job.resumeOffset;
  const bool complete = job.rangeComplete || http10 || total <= job.partialSize ||
                        (job.httpStatus == 206 && job.partialSize - job.resumeOffset >= rangeNeed);
  // Bytes beyond the declared length were not written but were received.
  const int64_t actual = job.partialSize + job.excessBytes;

  // A body that is whole never needs its record on the disk; its last bytes must still
  // reach the file.
  bool whole = !conn.broken && !job.transferFailed && !runState.stopRequested && complete;
  if (whole) job.recordPending = 0;
  if (!flushOutput(job, job.partialPath)) whole = false;

  if (whole) {
    if (!giveFinalName(job)) {
      setServerTime(job, job.outFile, job.partialPath);
      closeOutput(job, job.partialPath);
      return;
    }
    setServerTime(job, job.outFile, job.localPath);
    closeOutput(job, job.localPath);
    job.again = 0;
    job.result = Done;
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "%s %s/%s Successed.", isPostAttempt(job) ? "POST" : "GET",
             job.target.host, job.target.path);
    if (total >= 0 && total != actual) logLengths(label, total, actual);
    if (job.recordSeen) {
      char tagPath[kPathSize + 8];
      formatText(tagPath, sizeof tagPath, "%s.ETag", job.localPath);
      if (deleteFile(tagPath))
        writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete ETag file %s.", tagPath);
      else
        writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", tagPath);
    }
    if (isUnknownTitleName(job) && renameByTitle(job.localPath, sizeof job.localPath, "")) announceLocalFile(job);
    return;
  }

  if (http10) {
    // Without ranges the rest could not be fetched later: the cut-short file is removed.
    if (job.result == None) job.result = NotResumable;
    if (deleteFile(job.partialPath))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s because host %s.", job.partialPath,
               job.responseIsHttp10 ? "respnses HTTP/1.0" : "may not support partial get");
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) which is unable to suspend failed !",
               job.partialPath);
    closeOutput(job, job.partialPath);
    return;
  }

  // Cut short: the body stays under its ".Get" name for a resume.
  if (!complete) logLengths(label, total, actual);
  setServerTime(job, job.outFile, job.partialPath);
  if (isUnknownTitleName(job)) {
    char oldTagPath[kPathSize + 8];
    formatText(oldTagPath, sizeof oldTagPath, "%s.ETag", job.localPath);
    if (renameByTitle(job.localPath, sizeof job.localPath, ".Get")) {
      formatText(job.partialPath, sizeof job.partialPath, "%s.Get", job.localPath);
      keepTitleName(job, oldTagPath);
      announceLocalFile(job);
    }
  }
  if (job.result == None) job.result = Suspended;
  closeOutput(job, job.partialPath);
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
