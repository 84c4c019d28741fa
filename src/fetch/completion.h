// Finishing the output file of an attempt: close, the server's file time, complete or not,
// ".Get" for a resumable rest, NotResumable under HTTP/1.0, the length lines, and naming a
// page without a file name after its title.
#pragma once
#include <cstddef>
#include "fetch/fetch_job.h"
#include "fetch/outcome.h"
#include "net/connection.h"

// How an attempt's transfer into the partial file ended, for judgeCompletion.
struct CompletionFacts {
  int32_t status;
  int rangeComplete;      // a 416 said the partial file is the whole entity
  int http10Request;      // requests are HTTP/1.0
  int http10Answer;       // the answer's status line was HTTP/1.0
  int64_t entityLength;   // the total of Content-Range; -1 = none
  int64_t contentLength;  // -1 = none
  int64_t partialSize;    // the partial file's size now
  int64_t resumeOffset;   // its size when the attempt began
  int64_t excessBytes;    // received beyond the declared length, not written
  int connectionBroken;   // the connection is in no known state
  int transferFailed;     // the body could not be received or written whole
  int stopped;            // the user stopped the run
};

enum CompletionKind : int {
  COMPLETION_NO_ENTITY,        // an answer of 300 or more: its output is dropped
  COMPLETION_WHOLE,            // complete: the final name
  COMPLETION_CUT,              // cut short: it stays the ".Get" for a resume
  COMPLETION_CUT_UNRESUMABLE,  // cut short where no range could fetch the rest: deleted
};

struct CompletionVerdict {
  int kind;           // CompletionKind
  int complete;       // the lengths say every byte is there
  int resumable;      // what is cut short could be continued (not HTTP/1.0)
  int64_t total;      // the declared length: the entity's, else the content's; -1 when none
  const char* label;  // "Entity", "Content" or "Unknown", for the length line
  int64_t actual;     // bytes received: the partial file's and the excess
};

// Whether the transfer is complete:
//   an answer of 300 or more (but the 416 that completes the partial)    -> NO_ENTITY
//   every declared byte there (for a 206: the range's), the transfer not failed, broken or
//   stopped                                                                -> WHOLE
//   under HTTP/1.0 (asked, or answered other than 206) no length counts:
//   whole unless failed, broken or stopped, else                           -> CUT_UNRESUMABLE
//   anything else                                                          -> CUT
CompletionVerdict judgeCompletion(const CompletionFacts& facts);

// Finishes the response of the current attempt; does nothing when no output file is open.
// The body was written to the partial file: complete, it becomes job.finished, which the
// worker hands to the finisher (with /nosync it gets its final name at once, replacing the
// old copy of a refresh, and the entry is done); cut short, it stays the ".Get" for a resume
// (Suspended unless the body gave a result). A page without a file name is renamed after
// its title first, and when it was cut short that sets titleRenamed.
StepOutcome finishResponse(FetchJob& job, Connection& conn);

// The steps of a complete file's finish, in their order; the finisher runs them batch by
// batch with the flushes between them. dateFinished gives the stream's file the server's
// date (logged). nameFinished renames it to its final name: 1, or 0 logged. closeFinished
// closes it (logged under its final name when done, else as the ".Get") and, when done, logs
// the success and length lines and removes its record.
void dateFinished(FinishedFile& file);
int nameFinished(FinishedFile& file);
void closeFinished(FinishedFile& file, int done);
// The /nosync finish of one file: named, dated and closed at once. Returns Done, or
// SaveFailed when it could not be named (the ".Get" and its record stay).
int32_t finishWithoutFlush(FinishedFile& file);

// Tells the front end the full path of job.attempt.localPath, the entry's file (fileChosen).
void announceLocalFile(const FetchJob& job);

// Renames the saved page path+suffix (path: pathSize bytes; suffix "" for a complete page,
// ".Get" for a partial one) after its HTML title (".htm" appended), or when that is not
// possible to the first free name with three digits appended ("%03d"). A title name that is
// no plain data name or would touch one of the program's own files is logged ("Unsafe local
// name %s !") and numbered; a number whose name is an own file is passed over. Never replaces an
// existing file; for a partial page the new final name must be free too. Returns 1 when the
// file was renamed (path holds the new name without the suffix, which is also appended to
// the URI of the entry at runState.currentIndex); else 0.
int renameByTitle(char* path, size_t pathSize, const char* suffix);
