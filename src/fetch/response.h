// The response head of an attempt: receiving it (interim 1xx heads skipped), the status
// decision (redirect, refusal, not modified), the headers the fetch acts on, the cookies
// the server sets, and the output file for the body.
#pragma once
#include "fetch/fetch_job.h"
#include "net/connection.h"

// Receives and acts on the response head. Returns 1 when a body is to be received into
// job.outFile (job.headLength .. job.used of the buffer are its first bytes); 0 when the
// attempt's response ends here (redirect, not modified, errors, a retry decided by resume).
int receiveResponse(FetchJob& job, Connection& conn);

// Redirects followed for one entry at most; the next one ends it with OtherError.
constexpr int32_t kMaxRedirects = 20;
