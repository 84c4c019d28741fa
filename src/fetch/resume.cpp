// The local files of a download between attempts and runs: what they say about the request's
// validators, and what the response head does to them.
#include "fetch/resume.h"

#include "fetch/finisher.h"

#include <cstdio>
#include <cstring>
#include "config/own_files.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "fetch/etag_file.h"
#include "fetch/finisher.h"
#include "fetch/ranges.h"
#include "front/front.h"
#include "platform/files.h"
#include "platform/stream_lock.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

// localPath followed by suffix, into out (kPathSize + 8 bytes).
void besideLocal(const FetchJob& job, const char* suffix, char* out, size_t outSize) {
  formatText(out, outSize, "%s%s", job.attempt.localPath, suffix);
}

// Takes the ".ETag" record that loadPartialRecord read (status) into record and logs it;
// returns the status.
int takeRecord(FetchJob& job, const char* tagPath, int status, const PartialRecord& read, PartialRecord& record) {
  if (status == ETAG_FILE_UNOPENED) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", tagPath);
    return status;
  }
  record = read;
  job.partial.recordSeen = 1;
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
  copyText(job.partial.storedTag, record.tag);
  job.partial.storedTagWeak = record.weak;
  job.partial.tagIgnored = record.ignored;
  job.partial.recordLength = record.length;
  FileTime time;
  if (record.modified.year == 0 || !systemTimeToFileTime(record.modified, time) ||
      !fileTimeToSystemTime(time, job.partial.localTime))
    std::memset(&job.partial.localTime, 0, sizeof job.partial.localTime);
}

// The log line that says why a partial file is not continued.
void logNotContinued(const FetchJob& job, int verdict, const PartialRecord& record, const char* uri) {
  switch (verdict) {
    case PARTIAL_NO_RECORD:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS,
               "Suspended file %s has no record of what it was fetched from, so it is not continued.",
               job.partial.partialPath);
      break;
    case PARTIAL_BAD_RECORD:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Suspended file %s has no readable record, so it is not continued.",
               job.partial.partialPath);
      break;
    case PARTIAL_OTHER_URI:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS,
               "Suspended file %s was fetched from %s, not %s, so it is not continued.", job.partial.partialPath,
               record.uri, uri);
      break;
    default:
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS,
               "Suspended file %s has no entity tag or date the server could check, so it is not continued.",
               job.partial.partialPath);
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
  if (job.partial.partialFile) return 1;
  int status = STREAM_LOCK_FAILED;
  job.partial.partialFile = openLockedStream(job.partial.partialPath, create, status);
  if (job.partial.partialFile) {
    // Body blocks are gathered in job.outBuffer and written a few at a time: the stream
    // itself buffers nothing, so the worker knows when bytes reach the disk. Set before any
    // other use of the stream.
    std::setvbuf(job.partial.partialFile, nullptr, _IONBF, 0);
    return 1;
  }
  if (status == STREAM_LOCK_TAKEN) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is being written by another download !",
             job.partial.partialPath);
  } else if (!create && fileMissingError(lastSystemError())) {
    return -1;
  } else {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", job.partial.partialPath);
  }
  return 0;
}

LocalVerdict judgeLocalState(const LocalFacts& f) {
  LocalVerdict v{VALIDATE_NONE, PARTIAL_CONTINUE, 0, 0};
  if (!f.finalFile && !f.errFile && !f.recordFile && !f.partialFile) {
    if (f.askedSince) v.validators = VALIDATE_SINCE;
    return v;
  }
  // Only the entity the partial file came from may continue it; any other answer's body
  // replaces it (it stays as it is until a body arrives, so that a redirect to its own URI
  // still finds it on the next attempt).
  const bool judged = f.partialFile && !f.http10 && !f.finalFile;
  if (judged && f.partialVerdict != PARTIAL_CONTINUE) v.notContinued = f.partialVerdict;
  v.conflict = f.finalFile && f.partialFile;
  if (v.conflict)
    v.validators = VALIDATE_NONE;
  else if (f.finalFile)
    v.validators = f.finalTimeKnown ? VALIDATE_COPY_TIME : VALIDATE_NONE;
  else if (judged && f.partialVerdict == PARTIAL_CONTINUE)
    v.validators = VALIDATE_RECORD;
  // A partial file that cannot be continued beside the final file, or under HTTP/1.0, is
  // emptied at once.
  v.emptyPartial = f.partialFile && (f.finalFile || f.http10);
  return v;
}

namespace {

// Looks at the names beside the local file, each question asked once and only when its
// answer counts: the partial file by the open that takes its lock (a partial file is this
// attempt's only once its lock is held; one that another run is writing is neither continued
// nor deleted), the final file by one look that also gives its time, the record by reading
// it where a partial file or the final file is there, and the ".err" and ".ETag" names
// otherwise only when the entry's own date hangs on them or the log tells what was found.
// A file that exists and is one of the program's own under another name (a link, a short
// name) ends the attempt before anything is written. 0 when the lock is another's, the file
// cannot be opened, or it is an own file (logged).
int lookAtLocalFiles(FetchJob& job, const char* tagPath, const char* errPath, LocalFacts& facts, FileFacts& final) {
  const int locked = lockPartial(job, 0);
  if (locked == 0) return 0;
  facts.partialFile = locked == 1;
  facts.finalFile = lookAtFile(job.attempt.localPath, final);
  FileIdentity partialId;
  if ((facts.finalFile && isOwnFileIdentity(final.id)) ||
      (facts.partialFile && streamIdentity(job.partial.partialFile, partialId) && isOwnFileIdentity(partialId))) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is one of Korvane's own files !", job.attempt.localPath);
    return 0;
  }
  const bool told = logFileWants(LOG_PROGRESS) != 0;
  const bool bare = !facts.finalFile && !facts.partialFile;
  if (told || (bare && facts.askedSince)) {
    facts.errFile = fileExists(errPath);
    facts.recordFile = fileExists(tagPath);
  } else {
    // Read (or deleted at the end) only beside a file; the read finds out whether it is there.
    facts.recordFile = bare ? 0 : -1;
  }
  return 1;
}

// Logs the names found beside the local file, in the order a folder listing gives them, and
// reads what the verdict needs from them: the final file's time (copyTime), the partial
// file's record and how it fits the attempt's URI (uri, kRecordUriSize bytes). A record whose
// presence is not known yet (-1) is read, and found missing when it cannot be opened for
// that reason.
void readLocalFiles(FetchJob& job, const char* tagPath, LocalFacts& facts, const FileFacts& final, SystemTime& copyTime,
                    PartialRecord& record, char* uri) {
  const char* name = job.attempt.localPath + job.attempt.nameOffset;
  if (facts.finalFile) {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.", name);
    facts.finalTimeKnown = fileTimeToSystemTime(final.lastWrite, copyTime);
    if (!facts.finalTimeKnown)
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "API FileTimeToSystemTime() of %s failed !", name);
  }
  if (facts.errFile) writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.err.", name);
  int recordStatus = kNoRecordFile;
  if (facts.recordFile) {
    PartialRecord read{};
    read.length = -1;
    const int status = loadPartialRecord(tagPath, read);
    if (status == ETAG_FILE_UNOPENED && facts.recordFile < 0 && fileMissingError(lastSystemError())) {
      facts.recordFile = 0;
    } else {
      facts.recordFile = 1;
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.ETag.", name);
      recordStatus = takeRecord(job, tagPath, status, read, record);
    }
  }
  if (facts.partialFile) {
    char getName[kPathSize + 8];
    formatText(getName, sizeof getName, "%s.Get", name);
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Find local file %s.", getName);
    facts.partialVerdict = recordUri(job.attempt.target, uri, kRecordUriSize) ? judgePartial(recordStatus, record, uri)
                                                                              : int(PARTIAL_OTHER_URI);
  }
}

// Takes the validators the verdict chose. 0 when there are none after all (a date that
// cannot be converted, logged).
int takeLocalValidators(FetchJob& job, int validators, const SystemTime& copyTime, const PartialRecord& record) {
  PartialState& p = job.partial;
  switch (validators) {
    case VALIDATE_SINCE:
      if (fileTimeToSystemTime(job.ask.modifiedSince, p.localTime)) return 1;
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "API FileTimeToSystemTime() of %s/%s failed !", job.attempt.target.host,
               job.attempt.target.path);
      return 0;
    case VALIDATE_COPY_TIME:
      p.localTime = copyTime;
      return 1;
    case VALIDATE_RECORD: {
      takeValidators(job, record);
      uint64_t size = 0;
      fileSize(p.partialPath, size);
      p.partialSize = p.resumeOffset = int64_t(size);
      // A partial fetched in ranges goes on from its ranges, not from its size.
      if (record.rangeCount > 0 && !takeRecordedRanges(job, record, int64_t(size))) {
        logNotContinued(job, PARTIAL_BAD_RECORD, record, "");
        return 0;
      }
      p.resuming = 1;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

StepOutcome examineLocalState(FetchJob& job) {
  PartialState& p = job.partial;
  // A file of this name still on its way to the disk is looked at once it is there.
  waitFinishedName(job.attempt.localPath);
  besideLocal(job, ".Get", p.partialPath, sizeof p.partialPath);
  char tagPath[kPathSize + 8];
  char errPath[kPathSize + 8];
  besideLocal(job, ".ETag", tagPath, sizeof tagPath);
  besideLocal(job, ".err", errPath, sizeof errPath);
  LocalFacts facts{};
  facts.http10 = fetchOptions.useHttp10 ? 1 : 0;
  facts.askedSince = !isZero(job.ask.modifiedSince);
  FileFacts final{};
  if (!lookAtLocalFiles(job, tagPath, errPath, facts, final)) return stepEnd(SaveFailed, FOLLOW_NONE);
  p.localCopyFound = uint32_t(facts.finalFile);
  SystemTime copyTime{};
  PartialRecord record{};
  record.length = -1;
  char uri[kRecordUriSize] = "";
  readLocalFiles(job, tagPath, facts, final, copyTime, record, uri);

  const LocalVerdict verdict = judgeLocalState(facts);
  p.noLocalState = takeLocalValidators(job, verdict.validators, copyTime, record) ? 0 : 1;
  if (verdict.notContinued != PARTIAL_CONTINUE) logNotContinued(job, verdict.notContinued, record, uri);
  if (verdict.conflict)
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Detect conflicting existece of both file %s and %s.Get !",
             job.attempt.localPath, job.attempt.localPath);
  if (!verdict.emptyPartial) return stepGoOn();
  // Emptied under its lock: the download starts over, and the file goes at the end of the
  // attempt unless the new body is written into it.
  if (!truncateStream(p.partialFile)) {
    uint32_t code = lastSystemError();
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed(%08X/%s) !", p.partialPath, code,
             ErrorText(code).text());
    return stepEnd(SaveFailed, FOLLOW_NONE);
  }
  p.dropPartial = 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete previous suspended file %s.", p.partialPath);
  return stepGoOn();
}

int dropPartialFor412(FetchJob& job) {
  if (truncateStream(job.partial.partialFile)) {
    job.partial.dropPartial = 1;
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Delete suspended file %s which causes response 412 so retry.",
             job.partial.partialPath);
    return 1;
  }
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Delete suspended file %s which causes response 412 bat failed !",
           job.partial.partialPath);
  return 0;
}

int checkEntityTag(FetchJob& job) {
  int asked = 0;
  int goOn = 0;
  if (job.partial.resuming && !job.partial.tagIgnored && job.partial.storedTag[0] && job.attempt.httpStatus != 206 &&
      !isEarlier(job.partial.localTime, job.attempt.lastModified) &&
      std::strcmp(job.partial.storedTag, job.attempt.currentTag) != 0) {
    job.partial.tagMismatch = 1;
    asked = 1;
    char text[3 * kUriSize + 512];
    formatText(text, sizeof text, "%s/%s", job.ask.entryParts.host, job.ask.entryParts.path);
    if (job.tally.redirects > 0) {
      char redirected[2 * kUriSize + 8];
      formatText(redirected, sizeof redirected, "(%s/%s)", job.attempt.target.host, job.attempt.target.path);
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
      job.partial.tagIgnored = 1;
      goOn = 1;
    }
  }
  if (!asked) return TAG_NOT_ASKED;
  if (!goOn) return TAG_ASKED_NO;
  // The next attempt continues the partial file without If-Range: the mark goes to the
  // record now, under the partial file's lock.
  writePendingRecord(job);
  return TAG_ASKED_YES;
}

int writePendingRecord(FetchJob& job) {
  job.partial.recordPending = 0;
  char tagPath[kPathSize + 8];
  besideLocal(job, ".ETag", tagPath, sizeof tagPath);
  PartialRecord record;
  std::memset(&record, 0, sizeof record);
  recordUri(job.attempt.target, record.uri, sizeof record.uri);
  copyText(record.tag, job.attempt.currentTag);
  record.ignored = job.partial.tagIgnored;
  record.modified = job.attempt.lastModified;
  record.modified.dayOfWeek = 0;
  record.modified.milliseconds = 0;
  record.length = job.attempt.entityLength > 0 ? job.attempt.entityLength
                  : job.attempt.httpStatus == 200 && !job.attempt.chunked && job.attempt.contentLength >= 0
                      ? job.attempt.contentLength
                      : -1;
  if (job.partial.ranges && record.length < 0) record.length = job.partial.recordLength;
  addRecordedRanges(job, record);
  const int status = savePartialRecord(tagPath, record);
  if (status == ETAG_FILE_OK) {
    job.partial.recordSeen = 1;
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

StepOutcome refusePartialAnswer(FetchJob& job, int verdict) {
  AttemptFinds& a = job.attempt;
  PartialState& p = job.partial;
  StepOutcome refused{.goOn = 0, .result = OtherError, .close = 1};  // its body is not read
  if (!p.resuming) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Content-Range from %lld does not continue %s at %lld !",
             static_cast<long long>(a.rangeFirst), a.localPath, 0LL);
    return refused;
  }
  char why[2 * kEtagSize + 64];
  if (verdict == ANSWER_OTHER_TAG)
    formatText(why, sizeof why, "entity tag %s, not %s", a.currentTag, p.storedTag[0] ? p.storedTag : "none");
  else if (verdict == ANSWER_OTHER_DATE)
    formatText(why, sizeof why, "Last-Modified %04u-%02u-%02u %02u:%02u:%02u, not %04u-%02u-%02u %02u:%02u:%02u",
               unsigned(a.lastModified.year), unsigned(a.lastModified.month), unsigned(a.lastModified.day),
               unsigned(a.lastModified.hour), unsigned(a.lastModified.minute), unsigned(a.lastModified.second),
               unsigned(p.localTime.year), unsigned(p.localTime.month), unsigned(p.localTime.day),
               unsigned(p.localTime.hour), unsigned(p.localTime.minute), unsigned(p.localTime.second));
  else if (verdict == ANSWER_OTHER_OFFSET)
    formatText(why, sizeof why, "range from %lld, not %lld", static_cast<long long>(a.rangeFirst),
               static_cast<long long>(p.partialSize));
  else
    formatText(why, sizeof why, "entity length %lld, not %lld", static_cast<long long>(a.entityLength),
               static_cast<long long>(p.recordLength));
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
           "Partial answer does not continue %s (%s): the suspended file is dropped and the whole entity fetched.",
           p.partialPath, why);
  if (!truncateStream(p.partialFile)) {
    const uint32_t code = lastSystemError();
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed(%08X/%s) !", p.partialPath, code,
             ErrorText(code).text());
    return StepOutcome{.goOn = 0, .follow = FOLLOW_NONE, .result = SaveFailed, .close = 1};
  }
  p.dropPartial = 1;
  p.resuming = 0;
  p.partialSize = p.resumeOffset = 0;
  refused.follow = FOLLOW_WHOLE;
  return refused;
}

void releasePartial(FetchJob& job) {
  endRanges(job);  // no connection writes into the partial any more
  if (!job.partial.partialFile) return;
  // Deleted before the stream closes, so that no other run takes up the emptied file.
  if (job.partial.dropPartial && !deleteFile(job.partial.partialPath))
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API DeleteFile(%s) failed !", job.partial.partialPath);
  std::fclose(job.partial.partialFile);
  if (job.attempt.outFile == job.partial.partialFile) job.attempt.outFile = nullptr;
  job.partial.partialFile = nullptr;
  job.partial.dropPartial = 0;
}
