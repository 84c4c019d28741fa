// The body of a response: written to the output file as it comes, up to the declared length
// or the end of the connection, or through the chunked decoder; counted, with progress.
#pragma once
#include "fetch/fetch_job.h"
#include "fetch/outcome.h"
#include "net/connection.h"

// Receives the body into the attempt's outFile, starting with the bytes that came with the
// head. On return bodyComplete tells whether the body reached its end; transferFailed (and
// conn.broken) whether it could not be received or written whole. Returns what the body
// found: its result when it failed (SaveFailed with no other attempt for a failed write),
// and whether the connection must be closed. A plain body with a declared length that goes
// to the local file moves from the socket to the file inside the system (splice on Linux)
// where setBodySplice(1) asked for it and the system has the way; over TLS, for chunks and
// otherwise it passes the output buffer.
StepOutcome receiveBody(FetchJob& job, Connection& conn);

// Whether bodies take the splice path where they can (0: never). Process-wide; set before a run.
void setBodySplice(int on);
// setBodySplice from the settings file's [Fetch] Splice (Yes/No, No when missing). At a run's start.
void readBodySettings();

// Writes the body bytes still gathered in job.outBuffer to outFile, the pending ".ETag"
// first (for the local file). 1 when all were written (or none were waiting).
int writeBuffered(FetchJob& job);
