// Resume state of an attempt: the local copy, partial file ("%s.Get") and entity-tag file
// ("%s.ETag") beside the local name, the validators they give, and the reactions to the
// response head (412, a changed entity tag, taking the partial file over for the body).
#pragma once
#include "fetch/fetch_job.h"

// Examines the local files of job.localPath and sets the resume fields; job.partialPath is
// localPath".Get", and an existing partial file is held open with its lock (job.partialFile).
// Returns 1; 0 with result SaveFailed and attemptsLeft 0 when another download holds the
// partial file (an Error line names it; nothing is touched) or a stale one cannot be removed.
int examineLocalState(FetchJob& job);

// Opens job.partialPath with its lock held into job.partialFile (kept when it is open
// already), creating it when create is 1. Returns 1; 0 with result SaveFailed and
// attemptsLeft 0 (logged) when another download holds it or it cannot be opened; -1 when
// create is 0 and the file is not there.
int lockPartial(FetchJob& job, int create);

// Writes job.currentTag (with the '!' mark when tagIgnored) to the ".ETag" file and clears
// tagPending; nothing without a tag.
void writePendingTag(FetchJob& job);

// The end of an attempt's hold on the partial file: closes job.partialFile, deleting it
// first when it was emptied and nothing was written into it.
void releasePartial(FetchJob& job);

// A 412 answer (result Refused already set). Returns 1 when the partial file was deleted and
// the response ends for another attempt that costs nothing; 0 when the response is treated
// as refused (attemptsLeft 0 when the deletion failed, unchanged when nothing was resumed).
int onPreconditionFailed(FetchJob& job);

// A 200 or 206 response carries the usable entity tag job.currentTag: asks the user about a
// changed tag of a resumed download. The tag is written to the ".ETag" file at once when the
// user chose to go on with the partial file, else before the body's first bytes reach the
// disk (tagPending). Returns 1 when the response ends here (the user chose to go on with the
// partial file; another attempt follows for free).
int checkEntityTag(FetchJob& job);

// Before the output file of a response that is not refused is opened: recognises a 304
// answer to If-Modified-Since. Returns 1 to go on and open the file; 0 when the response
// ends (NotModified).
int takeOverPartial(FetchJob& job);
