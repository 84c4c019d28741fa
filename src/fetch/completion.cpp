// Finishes the output file of an attempt and names pages without a file name after their title.
#include "fetch/completion.h"

#include <cinttypes>
#include <cstring>
#include "config/paths.h"
#include "diag/log.h"
#include "fetch/local_name.h"
#include "fetch/title.h"
#include "fetch/worker.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

void setServerTime(const FetchJob& job) {
  if (job.lastModified.year == 0) return;
  FileTime time;
  if (!systemTimeToFileTime(job.lastModified, time)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API SystemTimeToFileTime() failed !");
  } else if (!fileExists(job.localPath)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API CreateFile() for modify file time failed !");
  } else if (!setFileTime(job.localPath, time)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API SetFileTime() failed !");
  } else {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Modify file time of %s.", job.localPath);
    return;
  }
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Modify file time of %s failed !", job.localPath);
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

}  // namespace

void finishResponse(FetchJob& job, Connection& conn) {
  if (!job.outFile) return;
  if (job.outIsErr) {
    if (std::fclose(job.outFile) == 0)
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Close local file %s.err.", job.localPath);
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fclose() for %s.err failed !", job.localPath);
    job.outFile = nullptr;
    return;
  }
  if (std::fclose(job.outFile) == 0) {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Close local file %s.", job.localPath);
  } else {
    // The bytes still buffered did not reach the disk: the file is short, like after a failed
    // write, and is kept for a resume from what it really holds.
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fclose() for %s failed !", job.localPath);
    job.attemptsLeft = 0;
    job.result = SaveFailed;
    job.transferFailed = 1;
  }
  job.outFile = nullptr;
  setServerTime(job);

  if (job.httpStatus >= 300) {
    if (job.result == None) job.result = progressResult(0);
    if (deleteFile(job.localPath))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s because error !?", job.localPath);
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", job.localPath);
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
  const bool complete = http10 || total <= job.partialSize ||
                        (job.httpStatus == 206 && job.partialSize - job.resumeOffset >= rangeNeed);
  const bool failed = conn.broken || job.transferFailed;
  // Bytes beyond the declared length were not written but were received.
  const int64_t actual = job.partialSize + job.excessBytes;

  if (!failed && !runState.stopRequested && complete) {
    job.again = 0;
    job.result = Done;
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "%s %s/%s Successed.", isPostAttempt(job) ? "POST" : "GET",
             job.target.host, job.target.path);
    if (total >= 0 && total != actual) logLengths(label, total, actual);
    if (job.tagFileSeen) {
      char tagPath[kPathSize + 8];
      formatText(tagPath, sizeof tagPath, "%s.ETag", job.localPath);
      if (deleteFile(tagPath))
        writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete ETag file %s.", tagPath);
      else
        writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", tagPath);
    }
    if (isUnknownTitleName(job)) renameByTitle(job.localPath, sizeof job.localPath);
    return;
  }

  if (http10) {
    // Without ranges the rest could not be fetched later: the cut-short file is removed.
    if (job.result == None) job.result = NotResumable;
    if (deleteFile(job.localPath))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s because host %s.", job.localPath,
               job.responseIsHttp10 ? "respnses HTTP/1.0" : "may not support partial get");
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) which is unable to suspend failed !",
               job.localPath);
    return;
  }

  if (!complete) logLengths(label, total, actual);
  if (isUnknownTitleName(job)) {
    char oldTagPath[kPathSize + 8];
    formatText(oldTagPath, sizeof oldTagPath, "%s.ETag", job.localPath);
    if (renameByTitle(job.localPath, sizeof job.localPath)) keepTitleName(job, oldTagPath);
  }
  if (job.result == None) job.result = Suspended;
  char getPath[kPathSize + 8];
  formatText(getPath, sizeof getPath, "%s.Get", job.localPath);
  if (renameNoReplace(job.localPath, getPath))
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Rename suspended file %s as %s.", job.localPath, getPath);
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API MoveFile() for rename %s as %s failed !", job.localPath, getPath);
}

int renameByTitle(char* path, size_t pathSize) {
  int renamed = 0;
  FILE* file = openFile(path, "rb");
  if (!file) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen() for %s read title failed !", path);
  } else {
    TitleScan scan;
    startTitleScan(scan);
    char block[4096];
    int finished = 0;
    size_t count;
    while (!finished && (count = std::fread(block, 1, sizeof block, file)) > 0) finished = feedTitleScan(scan, block, count);
    if (!finished) finishTitleScan(scan);
    std::fclose(file);
    char name[kPathSize];
    if (titleFileName(scan, name, sizeof name)) {
      char newPath[kPathSize];
      size_t folderLength = size_t(pathFileName(path) - path);
      if (copyTextN(newPath, sizeof newPath, path, folderLength) && appendText(newPath, name)) {
        if (renameNoReplace(path, newPath)) {
          copyText(path, pathSize, newPath);
          renamed = 1;
        } else {
          writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API MoveFile() for rename %s as %s failed !", path, newPath);
        }
      }
    }
  }
  if (!renamed) {
    char numbered[kPathSize];
    bool found = false;
    for (int number = 0; number < 100000 && !found; ++number) {
      if (!formatText(numbered, sizeof numbered, "%s%03d", path, number)) break;
      found = !fileExists(numbered);
    }
    if (!found) return 0;
    if (!renameNoReplace(path, numbered)) {
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API MoveFile() for rename %s as %s failed !", path, numbered);
      return 0;
    }
    copyText(path, pathSize, numbered);
  }
  appendEntryName(runState.currentIndex, pathFileName(path));
  return 1;
}
