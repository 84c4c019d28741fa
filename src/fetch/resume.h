// Resume state of an attempt: the local copy, partial file ("%s.Get") and entity-tag file
// ("%s.ETag") beside the local name, the validators they give, and the reactions to the
// response head (412, a changed entity tag, a partial answer that does not fit).
#pragma once
#include <cstddef>
#include "fetch/etag_file.h"
#include "fetch/fetch_job.h"
#include "fetch/outcome.h"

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

// What the local files beside the local name are, as the attempt finds them.
struct LocalFacts {
  int finalFile;       // a file of the final name is there
  int errFile;         // its ".err" is there
  int recordFile;      // its ".ETag" is there
  int partialFile;     // its ".Get" is there, held under its lock
  int finalTimeKnown;  // the final file's time could be read
  int http10;          // requests are HTTP/1.0: nothing is resumed
  int askedSince;      // the entry asks for a newer file than a date of its own (/m:)
  int partialVerdict;  // judgePartial of the partial file's record for the attempt's URI
};

// The validators the request carries.
enum LocalValidators : int {
  VALIDATE_NONE,       // none: the whole entity is asked for
  VALIDATE_SINCE,      // If-Modified-Since with the entry's own date
  VALIDATE_COPY_TIME,  // If-Modified-Since with the final file's time
  VALIDATE_RECORD,     // the rest of the partial file, with its record's tag and date
};

struct LocalVerdict {
  int validators;    // LocalValidators
  int notContinued;  // the PartialVerdict that says why a partial file is not continued;
                     // PARTIAL_CONTINUE when there is nothing to say
  int conflict;      // the final file and a partial file are both there
  int emptyPartial;  // the partial file is emptied now and goes unless the new body lands in it
};

// What the local files mean for the attempt:
//   nothing there                        -> no validators, or the entry's date when it asks one
//   the final file (a stray ".err" or ".ETag" beside it or not)
//                                        -> its time, or no validators when that cannot be read
//   a partial file whose record fits     -> the rest of it (under HTTP/1.0: emptied, no validators)
//   a partial file whose record does not -> no validators, the reason said, the file kept until a body comes
//   the final file and a partial file    -> conflict: no validators, the partial file emptied
//   only ".err" or ".ETag"               -> no validators
LocalVerdict judgeLocalState(const LocalFacts& facts);

// Examines the local files of the attempt's local path and fills job.partial (made new for
// the attempt); partialPath is localPath".Get", and an existing partial file is held open
// with its lock (partialFile). A partial file is continued only when judgePartial says so;
// otherwise the log says why, the request asks for the whole entity, and its body replaces
// the partial file. Goes on; ends the attempt with SaveFailed and no other attempt when
// another download holds the partial file (an Error line names it; nothing is touched) or
// a stale one cannot be removed.
StepOutcome examineLocalState(FetchJob& job);

// Opens partialPath with its lock held into partialFile (kept when it is open already),
// creating it when create is 1. Returns 1; 0 (logged) when another download holds it or it
// cannot be opened, which ends the attempt with SaveFailed and no other attempt; -1 when
// create is 0 and the file is not there.
int lockPartial(FetchJob& job, int create);

// Writes the record of the body about to reach the partial file (the target's URI,
// currentTag with the '!' mark when tagIgnored, Last-Modified, the full length) to the
// ".ETag" file, crash-safe, and clears recordPending. Returns 1; 0 when it could not be
// written and the old record could not be removed either, so that the body must not go on
// (both logged).
int writePendingRecord(FetchJob& job);

// The end of an attempt's hold on the partial file: closes partialFile, deleting it first
// when it was emptied and nothing was written into it.
void releasePartial(FetchJob& job);

// A 412 answer to a resume: empties the partial file. Returns 1 when it was emptied (it goes
// at the attempt's end, and another attempt follows for free); 0 when it could not be, and
// the answer is refused with no other attempt (logged either way).
int dropPartialFor412(FetchJob& job);

// What the tag question did.
enum TagQuestion : int {
  TAG_NOT_ASKED,  // no question: the answer's tag is not one to ask about
  TAG_ASKED_NO,   // asked; the whole entity replaces the partial file
  TAG_ASKED_YES,  // asked; the partial file is continued by the next attempt
};
// A 200 or 206 response carries the usable entity tag currentTag: asks the user about a
// changed tag of a resumed download, and returns a TagQuestion. The record is written at
// once, with the tag marked, when the user chose to go on with the partial file.
int checkEntityTag(FetchJob& job);

// A 206 answer whose range does not continue what the request asked for (why: a
// PartialAnswer; ANSWER_OTHER_OFFSET for a request without a range): the response ends here
// with OtherError, and its body is not read. A resume's partial file is then emptied (and
// goes when the attempt ends) and the entity is fetched whole by the next attempt, which
// costs nothing the first time in an entry.
StepOutcome refusePartialAnswer(FetchJob& job, int why);
