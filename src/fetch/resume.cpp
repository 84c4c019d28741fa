// The local files of a download between attempts and runs: what they say about the request's
// validators, and what the response head does to them.
#include "fetch/resume.h"

#include <cstdio>
#include <cstring>
#include "diag/error_text.h"
#include "diag/log.h"
#include "fetch/etag_file.h"
#include "front/front.h"
#include "platform/files.h"
#include "platform/stream_lock.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

// localPath followed by suffix, into out (kPathSize + 8 bytes).
void besideLocal(const FetchJob& job, const char* suffix, char* out, size_t outSize) {
  formatText(out, outSize, "%s%s", job.localPath, suffix);
}

// The local copy's or partial file's time as the UTC time of the validators. 0 when it cannot be had.
int takeTime(FetchJob& job, const char* path, const char* name) {
  FileTime time;
  if (getFileTime(path, time) && fileTimeToSystemTime(time, job.localTime)) return 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "API FileTimeToSystemTime() of %s failed !", name);
  return 0;
}

// Reads the ".ETag" record; returns the EtagFileStatus and fills record.
int readRecord(FetchJob& job, const char* tagPath, PartialRecord& record) {
  const int status = loadPartialRecord(tagPath, record);
  if (status == ETAG_FILE_UNOPENED) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", tagPath);
    return status;
  }
  job.recordSeen = 1;
  if (status != ETAG_FILE_OK) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Retrieve previous ETag failed !");
  } else if (record.tag[0]) {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Retrieve previous ETag %s%s.", record.tag,
             record.ignored ? " but ignore" : "");
  }
  return status;
}

// Takes a record's validators for the resume: its tag, and its Last-Modified as the date of
// If-Unmodified-Since (with its day of the week; none when the record has no date).
void takeValidators(FetchJob& job, const PartialRecord& record) {
  copyText(job.storedTag, record.tag);
  job.storedTagWeak = record.weak;
  job.tagIgnored = record.ignored;
  job.recordLength = record.length;
  FileTime time;
  if (record.modified.year == 0 || !systemTimeToFileTime(record.modified, time) ||
      !fileTimeToSystemTime(time, job.localTime))
    std::memset(&job.localTime, 0, sizeof job.localTime);
}

// The log line that says why a partial file is not continued.
void logNotContinued(const FetchJob& job, int verdict, const PartialRecord& record, const char* uri) {
  switch (verdict) {
    case PARTIAL_NO_RECORD:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS,
               "Suspended file %s has no record of what it was fetched from, so it is not continued.", job.partialPath);
      break;
    case PARTIAL_BAD_RECORD:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Suspended file %s has no readable record, so it is not continued.",
               job.partialPath);
      break;
    case PARTIAL_OTHER_URI:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS,
               "Suspended file %s was fetched from %s, not %s, so it is not continued.", job.partialPath, record.uri,
               uri);
      break;
    default:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS,
               "Suspended file %s has no entity tag or date the server could check, so it is not continued.",
               job.partialPath);
      break;
  }
}

// Whether a is earlier than b, field by field from the year to the second.
bool isEarlier(const SystemTime& a, const SystemTime& b) {
  const uint16_t left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const uint16_t right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i)
    if (left[i] != right[i]) return left[i] < right[i];
  return false;
}

}  // namespace

int recordUri(const UriParts& target, char* out, size_t outSize) {
  return formatText(out, outSize, "%s://%s:%hu/%s", target.scheme, target.host, target.port, target.path) ? 1 : 0;
}

int judgePartial(int recordStatus, const PartialRecord& record, const char* uri) {
  if (recordStatus == kNoRecordFile) return PARTIAL_NO_RECORD;
  if (recordStatus != ETAG_FILE_OK) return PARTIAL_BAD_RECORD;
  const bool strongTag = record.tag[0] && !record.weak && !record.ignored;
  if (record.legacy) return strongTag ? PARTIAL_CONTINUE : PARTIAL_UNCHECKABLE;
  if (std::strcmp(record.uri, uri) != 0) return PARTIAL_OTHER_URI;
  return strongTag || record.modified.year > 0 ? PARTIAL_CONTINUE : PARTIAL_UNCHECKABLE;
}

int judgePartialAnswer(const char* answerTag, const char* recordTag, const SystemTime& answerDate,
                       const SystemTime& recordDate, int64_t rangeFirst, int64_t size, int64_t rangeTotal,
                       int64_t recordLength) {
  if (answerTag[0] && std::strcmp(answerTag, recordTag) != 0) return ANSWER_OTHER_TAG;
  if (answerDate.year && recordDate.year && (isEarlier(answerDate, recordDate) || isEarlier(recordDate, answerDate)))
    return ANSWER_OTHER_DATE;
  if (rangeFirst != size) return ANSWER_OTHER_OFFSET;
  if (rangeTotal >= 0 && recordLength >= 0 && rangeTotal != recordLength) return ANSWER_OTHER_LENGTH;
  return ANSWER_FITS;
}

int lockPartial(FetchJob& job, int create) {
  if (job.partialFile) return 1;
  int status = STREAM_LOCK_FAILED;
  job.partialFile = openLockedStream(job.partialPath, create, status);
  if (job.partialFile) {
    // Body blocks are gathered in job.outBuffer and written a few at a time: the stream
    // itself buffers nothing, so the worker knows when bytes reach the disk. Set before any
    // other use of the stream.
    std::setvbuf(job.partialFile, nullptr, _IONBF, 0);
    return 1;
  }
  if (status == STREAM_LOCK_TAKEN) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is being written by another download !", job.partialPath);
  } else if (!create && !fileExists(job.partialPath)) {
    return -1;
  } else {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", job.partialPath);
  }
  job.attemptsLeft = 0;
  job.result = SaveFailed;
  return 0;
}

int examineLocalState(FetchJob& job) {
  job.noLocalState = 1;
  job.resuming = 0;
  job.partialSize = 0;
  job.resumeOffset = 0;
  job.partialFile = nullptr;
  job.dropPartial = 0;
  job.localCopyFound = 0;
  std::memset(&job.localTime, 0, sizeof job.localTime);
  job.storedTag[0] = '\0';
  job.storedTagWeak = 0;
  job.tagIgnored = 0;
  job.recordLength = -1;
  job.recordSeen = 0;
  job.tagMismatch = 0;
  job.recordPending = 0;

  besideLocal(job, ".Get", job.partialPath, sizeof job.partialPath);
  char tagPath[kPathSize + 8];
  char errPath[kPathSize + 8];
  besideLocal(job, ".ETag", tagPath, sizeof tagPath);
  besideLocal(job, ".err", errPath, sizeof errPath);
  int haveFile = 0, haveErr = 0, haveTag = 0, haveGet = 0;
  // A partial file is this attempt's only once its lock is held: one that another run is
  // writing is neither continued nor deleted. One that vanished meanwhile (its writer gave
  // it the final name) makes the names be looked at again.
  for (int look = 0; look < 4; ++look) {
    haveFile = fileExists(job.localPath);
    haveErr = fileExists(errPath);
    haveTag = fileExists(tagPath);
    haveGet = fileExists(job.partialPath);
    if (!haveGet) break;
    const int locked = lockPartial(job, 0);
    if (locked == 0) return 0;
    if (locked == 1) break;
  }
  if (haveGet && !job.partialFile) haveGet = 0;
  job.localCopyFound = uint32_t(haveFile);
  const char* name = job.localPath + job.nameOffset;

  if (!haveFile && !haveErr && !haveTag && !haveGet) {
    if (!isZero(job.modifiedSince)) {
      if (fileTimeToSystemTime(job.modifiedSince, job.localTime))
        job.noLocalState = 0;
      else
        writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "API FileTimeToSystemTime() of %s/%s failed !", job.target.host,
                 job.target.path);
    }
    return 1;
  }

  // The names beside the local file, in the order a folder listing gives them.
  job.noLocalState = 0;
  if (haveFile) {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.", name);
    if (!takeTime(job, job.localPath, name)) job.noLocalState = 1;
  }
  if (haveErr) writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.err.", name);
  PartialRecord record{};
  record.length = -1;
  int recordStatus = kNoRecordFile;
  if (haveTag) {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.ETag.", name);
    recordStatus = readRecord(job, tagPath, record);
  }
  if (haveGet) {
    char getName[kPathSize + 8];
    formatText(getName, sizeof getName, "%s.Get", name);
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.", getName);
    char uri[kRecordUriSize] = "";
    if (fetchOptions.useHttp10) {
      job.noLocalState = 1;
    } else if (!haveFile) {
      // Only the entity the partial file came from may continue it; any other answer's body
      // replaces it (its lock is held, and it stays as it is until a body arrives, so that a
      // redirect to its own URI still finds it on the next attempt).
      const int verdict =
          recordUri(job.target, uri, sizeof uri) ? judgePartial(recordStatus, record, uri) : int(PARTIAL_OTHER_URI);
      if (verdict == PARTIAL_CONTINUE) {
        takeValidators(job, record);
        uint64_t size = 0;
        fileSize(job.partialPath, size);
        job.partialSize = job.resumeOffset = int64_t(size);
        job.resuming = 1;
      } else {
        logNotContinued(job, verdict, record, uri);
      }
    }
  }

  if (haveFile && haveGet) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Detect conflicting existece of both file %s and %s.Get !", job.localPath,
             job.localPath);
    job.noLocalState = 1;
  } else if (!haveFile && !job.resuming) {
    job.noLocalState = 1;
  }

  if (job.noLocalState && haveGet && (haveFile || fetchOptions.useHttp10)) {
    // A partial file that cannot be continued is emptied under its lock; the download starts
    // over, and the file goes at the end of the attempt unless the new body is written into it.
    job.resuming = 0;
    job.partialSize = job.resumeOffset = 0;
    if (!truncateStream(job.partialFile)) {
      uint32_t code = lastSystemError();
      job.attemptsLeft = 0;
      job.result = SaveFailed;
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed(%08X/%s) !", job.partialPath, code,
               ErrorText(code).text());
      return 0;
    }
    job.dropPartial = 1;
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete previous suspended file %s.", job.partialPath);
  }
  return 1;
}

int onPreconditionFailed(FetchJob& job) {
  if (job.noLocalState || !job.resuming) return 0;
  if (truncateStream(job.partialFile)) {
    job.dropPartial = 1;
    ++job.attemptsLeft;
    job.keepConnection = 0;
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s which causes response 412 so retry.",
             job.partialPath);
    return 1;
  }
  job.attemptsLeft = 0;
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Delete suspended file %s which causes response 412 bat failed !",
           job.partialPath);
  return 0;
}

int checkEntityTag(FetchJob& job) {
  int asked = 0;
  int goOn = 0;
  if (job.resuming && !job.tagIgnored && job.storedTag[0] && job.httpStatus != 206 &&
      !isEarlier(job.localTime, job.lastModified) && std::strcmp(job.storedTag, job.currentTag) != 0) {
    job.tagMismatch = 1;
    job.keepConnection = 0;
    asked = 1;
    char text[3 * kUriSize + 512];
    formatText(text, sizeof text, "%s/%s", job.entryParts.host, job.entryParts.path);
    if (job.redirects > 0) {
      char redirected[2 * kUriSize + 8];
      formatText(redirected, sizeof redirected, "(%s/%s)", job.target.host, job.target.path);
      appendText(text, redirected);
    }
    appendText(
        text,
        "\n はエンティティタグが異なりますが日付は更新されていません!\nエンティティタグを無視してこのまま取得を続行し"
        "ますか(Y)、始めから取得をやり直しますか(N)?");
    frontRaiseErrorBox();
    // Unattended, nobody may answer: the question closes itself with No.
    int button = frontTimedMessageBox(text, kErrorTitle, BOX_YESNO | BOX_KIND_QUESTION,
                                      fetchOptions.unattended ? 10000u : 0u, BUTTON_NO);
    if (button == BUTTON_YES) {
      job.tagIgnored = 1;
      goOn = 1;
    }
  }
  if (asked && goOn) {
    // The next attempt continues the partial file without If-Range: the mark goes to the
    // record now, under the partial file's lock.
    writePendingRecord(job);
    ++job.attemptsLeft;
    return 1;
  }
  return 0;
}

int takeOverPartial(FetchJob& job) {
  if (!job.noLocalState && !job.resuming && job.httpStatus == 304) {
    job.again = 0;
    job.result = NotModified;
    return 0;
  }
  return 1;
}

int writePendingRecord(FetchJob& job) {
  job.recordPending = 0;
  char tagPath[kPathSize + 8];
  besideLocal(job, ".ETag", tagPath, sizeof tagPath);
  PartialRecord record;
  std::memset(&record, 0, sizeof record);
  recordUri(job.target, record.uri, sizeof record.uri);
  copyText(record.tag, job.currentTag);
  record.ignored = job.tagIgnored;
  record.modified = job.lastModified;
  record.modified.dayOfWeek = 0;
  record.modified.milliseconds = 0;
  record.length = job.entityLength > 0                                              ? job.entityLength
                  : job.httpStatus == 200 && !job.chunked && job.contentLength >= 0 ? job.contentLength
                                                                                    : -1;
  const int status = savePartialRecord(tagPath, record);
  if (status == ETAG_FILE_OK) {
    job.recordSeen = 1;
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Write ETag file %s.", tagPath);
    return 1;
  }
  if (status == ETAG_FILE_UNOPENED)
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", tagPath);
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fwrite() to %s failed !", tagPath);
  // An older record must not stay beside a body it does not describe.
  if (!fileExists(tagPath) || deleteFile(tagPath)) return 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", tagPath);
  return 0;
}

int checkPartialAnswer(FetchJob& job) {
  if (!job.resuming) {
    if (job.rangeFirst == 0) return 1;
    job.keepConnection = 0;
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Content-Range from %lld does not continue %s at %lld !",
             static_cast<long long>(job.rangeFirst), job.localPath, 0LL);
    job.result = OtherError;
    return 0;
  }
  const int verdict = judgePartialAnswer(job.currentTag, job.storedTag, job.lastModified, job.localTime, job.rangeFirst,
                                         job.partialSize, job.entityLength, job.recordLength);
  if (verdict == ANSWER_FITS) return 1;
  job.result = OtherError;
  job.keepConnection = 0;  // its body is not read
  char why[2 * kEtagSize + 64];
  if (verdict == ANSWER_OTHER_TAG)
    formatText(why, sizeof why, "entity tag %s, not %s", job.currentTag, job.storedTag[0] ? job.storedTag : "none");
  else if (verdict == ANSWER_OTHER_DATE)
    formatText(why, sizeof why, "Last-Modified %04u-%02u-%02u %02u:%02u:%02u, not %04u-%02u-%02u %02u:%02u:%02u",
               unsigned(job.lastModified.year), unsigned(job.lastModified.month), unsigned(job.lastModified.day),
               unsigned(job.lastModified.hour), unsigned(job.lastModified.minute), unsigned(job.lastModified.second),
               unsigned(job.localTime.year), unsigned(job.localTime.month), unsigned(job.localTime.day),
               unsigned(job.localTime.hour), unsigned(job.localTime.minute), unsigned(job.localTime.second));
  else if (verdict == ANSWER_OTHER_OFFSET)
    formatText(why, sizeof why, "range from %lld, not %lld", static_cast<long long>(job.rangeFirst),
               static_cast<long long>(job.partialSize));
  else
    formatText(why, sizeof why, "entity length %lld, not %lld", static_cast<long long>(job.entityLength),
               static_cast<long long>(job.recordLength));
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
           "Partial answer does not continue %s (%s): the suspended file is dropped and the whole entity fetched.",
           job.partialPath, why);
  if (!truncateStream(job.partialFile)) {
    const uint32_t code = lastSystemError();
    job.attemptsLeft = 0;
    job.result = SaveFailed;
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed(%08X/%s) !", job.partialPath, code,
             ErrorText(code).text());
    return 0;
  }
  job.dropPartial = 1;
  job.resuming = 0;
  job.partialSize = job.resumeOffset = 0;
  if (!job.wholeRefetched) {
    job.wholeRefetched = 1;
    ++job.attemptsLeft;
  }
  return 0;
}

void releasePartial(FetchJob& job) {
  if (!job.partialFile) return;
  // Deleted before the stream closes, so that no other run takes up the emptied file.
  if (job.dropPartial && !deleteFile(job.partialPath))
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", job.partialPath);
  std::fclose(job.partialFile);
  if (job.outFile == job.partialFile) job.outFile = nullptr;
  job.partialFile = nullptr;
  job.dropPartial = 0;
}
