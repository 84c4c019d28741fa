// Resume state of an attempt: the local copy, partial file ("%s.Get") and entity-tag file
// ("%s.ETag") beside the local name, the validators they give, and the reactions to the
// response head (412, a changed entity tag, taking the partial file over for the body).
#pragma once
#include <cstddef>
#include "fetch/etag_file.h"
#include "fetch/fetch_job.h"

// The URI a record names for the attempt's target: "scheme://host:port/path" (the port always
// written, the alternative name already cut off by the naming). 0 when it does not fit.
int recordUri(const UriParts& target, char* out, size_t outSize);

// What a partial file found beside the local name is to the attempt, from its record:
//   no ".ETag" file                                  -> NO_RECORD (an earlier version's untagged
//                                                       partial, or one whose record is lost)
//   a file that cannot be read or is no record       -> BAD_RECORD
//   a legacy record with a strong tag, not marked    -> CONTINUE (If-Range on the tag alone)
//   any other legacy record                          -> UNCHECKABLE
//   a record of another URI                          -> OTHER_URI
//   a record of this URI with a strong unmarked tag,
//   or with the server's Last-Modified               -> CONTINUE
//   a record of this URI with neither                -> UNCHECKABLE (nothing the server could check)
enum PartialVerdict : int {
  PARTIAL_CONTINUE,
  PARTIAL_NO_RECORD,
  PARTIAL_BAD_RECORD,
  PARTIAL_OTHER_URI,
  PARTIAL_UNCHECKABLE,
};
constexpr int kNoRecordFile = -2;  // recordStatus when there is no ".ETag" file
// recordStatus: kNoRecordFile or an EtagFileStatus of loadPartialRecord.
int judgePartial(int recordStatus, const PartialRecord& record, const char* uri);

// Whether a 206 answer to a resume continues the partial file (size bytes) of its record:
//   the answer's tag (when it has one) differs from the recorded one -> OTHER_TAG
//   its Last-Modified and the recorded one both known and different -> OTHER_DATE
//   Content-Range does not start at size (or was not readable, -1)   -> OTHER_OFFSET
//   its total and the recorded length both known and different      -> OTHER_LENGTH
//   otherwise                                                        -> FITS
// Tags compare as texts ("" = none); dates by their fields from the year to the second (year
// 0 = none); rangeTotal and recordLength are -1 when unknown. The date catches an older
// entity put back on the server, which If-Unmodified-Since lets through.
enum PartialAnswer : int {
  ANSWER_FITS,
  ANSWER_OTHER_TAG,
  ANSWER_OTHER_DATE,
  ANSWER_OTHER_OFFSET,
  ANSWER_OTHER_LENGTH,
};
int judgePartialAnswer(const char* answerTag, const char* recordTag, const SystemTime& answerDate,
                       const SystemTime& recordDate, int64_t rangeFirst, int64_t size, int64_t rangeTotal,
                       int64_t recordLength);

// Examines the local files of job.localPath and sets the resume fields; job.partialPath is
// localPath".Get", and an existing partial file is held open with its lock (job.partialFile).
// A partial file is continued only when judgePartial says so; otherwise the log says why, the
// request asks for the whole entity, and its body replaces the partial file.
// Returns 1; 0 with result SaveFailed and attemptsLeft 0 when another download holds the
// partial file (an Error line names it; nothing is touched) or a stale one cannot be removed.
int examineLocalState(FetchJob& job);

// Opens job.partialPath with its lock held into job.partialFile (kept when it is open
// already), creating it when create is 1. Returns 1; 0 with result SaveFailed and
// attemptsLeft 0 (logged) when another download holds it or it cannot be opened; -1 when
// create is 0 and the file is not there.
int lockPartial(FetchJob& job, int create);

// Writes the record of the body about to reach the partial file (the target's URI,
// job.currentTag with the '!' mark when tagIgnored, Last-Modified, the full length) to the
// ".ETag" file, crash-safe, and clears recordPending. Returns 1; 0 when it could not be
// written and the old record could not be removed either, so that the body must not go on
// (both logged).
int writePendingRecord(FetchJob& job);

// The end of an attempt's hold on the partial file: closes job.partialFile, deleting it
// first when it was emptied and nothing was written into it.
void releasePartial(FetchJob& job);

// A 412 answer (result Refused already set). Returns 1 when the partial file was deleted and
// the response ends for another attempt that costs nothing; 0 when the response is treated
// as refused (attemptsLeft 0 when the deletion failed, unchanged when nothing was resumed).
int onPreconditionFailed(FetchJob& job);

// A 200 or 206 response carries the usable entity tag job.currentTag: asks the user about a
// changed tag of a resumed download. The record is written at once, with the tag marked, when
// the user chose to go on with the partial file. Returns 1 when the response ends here (the
// user chose to go on with the partial file; another attempt follows for free).
int checkEntityTag(FetchJob& job);

// A 206 answer (status checked by the caller): one to a resume must continue the partial
// file of its record (judgePartialAnswer), one to a request without a range must start at 0.
// Returns 1 to go on; 0 when the response ends here with OtherError: a resume's partial file
// is then emptied (and goes when the attempt ends) and the entity is fetched whole by the
// next attempt, which costs nothing the first time in an entry.
int checkPartialAnswer(FetchJob& job);

// Before the output file of a response that is not refused is opened: recognises a 304
// answer to If-Modified-Since. Returns 1 to go on and open the file; 0 when the response
// ends (NotModified).
int takeOverPartial(FetchJob& job);
