// The response head of an attempt: receiving it (interim 1xx heads skipped), what the answer
// means for the attempt (redirect, refusal, not modified, a range that does not fit), the
// headers the fetch acts on, the cookies the server sets, and the output file for the body.
#pragma once
#include "fetch/fetch_job.h"
#include "fetch/outcome.h"
#include "net/connection.h"

// What an answer head and the request it answers say, for judgeAnswer.
struct AnswerFacts {
  int32_t status;
  int hasLocation;       // the head carries a Location
  int wholeRange;        // its Content-Range says the entity is exactly partialSize bytes ("*/size")
  int validators;        // the request carried validators
  int resuming;          // the request asked for the rest of a partial file
  int partialHeld;       // the attempt holds the partial file
  int64_t partialSize;   // its size
  int64_t recordLength;  // the full length its record gives; -1 = unknown
  int partialAnswer;     // for a 206: judgePartialAnswer when resuming; otherwise ANSWER_FITS
                         // when its range starts at 0, else ANSWER_OTHER_OFFSET
};

enum AnswerAction : int {
  ANSWER_WHOLE_PARTIAL,  // the partial file is the whole entity: finished without a body
  ANSWER_REDIRECT,       // followed by the next attempt
  ANSWER_REFUSED,        // its body goes to ".err"; no other attempt
  ANSWER_REFUSED_AGAIN,  // refused, its body to ".err"; another attempt is counted
  ANSWER_DROP_PARTIAL,   // refused; the partial file is emptied and the next attempt is free
  ANSWER_UNFIT_RANGE,    // a 206 that does not continue what was asked: its body is not read
  ANSWER_UNASKED_304,    // a 304 that answers no condition of ours: nothing kept
  ANSWER_NOT_MODIFIED,   // the local copy is current: the entry is done
  ANSWER_BODY,           // the body follows into the partial file
};

// What an answer means for the attempt:
//   416 "*/size" to a resume whose partial file is that size (its record agreeing) -> WHOLE_PARTIAL
//   3xx but 304, with a Location                                 -> REDIRECT
//   412 to a resume                                              -> DROP_PARTIAL
//   412 to any other request                                     -> REFUSED_AGAIN
//   any other 4xx or 5xx, a 3xx but 304 without a Location       -> REFUSED
//   206 whose range does not continue the partial (or, without a resume, does not start at 0)
//                                                                -> UNFIT_RANGE
//   304 to If-Modified-Since                                     -> NOT_MODIFIED
//   304 to no validators, or to a resume                         -> UNASKED_304
//   anything else                                                -> BODY
int judgeAnswer(const AnswerFacts& facts);

// Receives and acts on the response head. Goes on when a body is to be received into
// job.attempt.outFile (headLength .. used of the buffer are its first bytes); ends the
// attempt when its response ends here (redirect, not modified, errors, a retry decided by
// resume).
StepOutcome receiveResponse(FetchJob& job, Connection& conn);

// Redirects followed for one entry at most; the next one ends it with OtherError.
constexpr int32_t kMaxRedirects = 20;
