// Resume state of an attempt: the local copy, partial file ("%s.Get") and entity-tag file
// ("%s.ETag") beside the local name, the validators they give, and the reactions to the
// response head (412, a changed entity tag, taking the partial file over for the body).
#pragma once
#include "fetch/fetch_job.h"

// Examines the local files of job.localPath and sets the resume fields. Returns 1; 0 with
// result SaveFailed and attemptsLeft 0 when a stale partial file cannot be deleted.
int examineLocalState(FetchJob& job);

// A 412 answer (result Refused already set). Returns 1 when the partial file was deleted and
// the response ends for another attempt that costs nothing; 0 when the response is treated
// as refused (attemptsLeft 0 when the deletion failed, unchanged when nothing was resumed).
int onPreconditionFailed(FetchJob& job);

// The response carries the usable entity tag job.currentTag: asks the user about a changed
// tag of a resumed download, and writes the ".ETag" file. Returns 1 when the response ends
// here (the user chose to go on with the partial file; another attempt follows for free).
int checkEntityTag(FetchJob& job);

// Before the output file of a response that is not refused is opened: renames the partial
// file back to the local name when the attempt resumes, and recognises a 304 answer. Returns
// 1 to go on and open the file; 0 when the response ends (NotModified, or SaveFailed with
// attemptsLeft 0).
int takeOverPartial(FetchJob& job);
