// The fetch worker: one background thread that walks the UriList, runs the attempts of each
// pending entry and writes the outcome back into it. Front ends start a run with startFetch
// and learn of its end through the fetchEnded operation of their FrontEnd table.
#pragma once
#include <cstdint>
#include "fetch/fetch_job.h"

// Starts a run when none is active (runState.idle is 1): sets idle to 0 and creates the
// worker thread. The worker sets idle back to 1 and calls frontFetchEnded() as its last acts.
// Returns 1 when a worker was started; 0 when one runs already or no thread could be made
// (idle is then 1 again).
int startFetch();
// Waits until the worker of the last run has ended and releases its thread. Returns at once
// when no worker was started. Never call it from the worker (the fetchEnded operation).
void waitFetchEnded();
// The body of the worker thread: one whole run on the calling thread.
void fetchWorker();

// Called by the body reception after each block: writes the progress value into the entry
// when the whole percentage changed, and has its row repainted.
void reportProgress(FetchJob& job);
// Appends "<name>" to the URI of entry index (a title rename) and has its row repainted.
// 0 when the list could not be pinned or the text would not fit (the URI is then unchanged).
int appendEntryName(int32_t index, const char* name);
// The list could not be pinned to write an entry's result: logged and told in a message box.
void listLockFailed();
