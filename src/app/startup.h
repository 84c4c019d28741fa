// Start-up and closing as both front ends do them, apart from their windows: the command
// line and the list, the settings, the log location, starting and stopping the worker, the
// end of a run, and the write-back and release at closing.
#pragma once
#include "app/command_line.h"
#include "platform/clock.h"

// Scans the command text and loads the list file or adds the command-line entry, then reads
// the settings and fixes the log location, and logs (Error) what the load noted: a list file
// in use by another run, and each list line not taken. Returns 0 when the usage box was shown: the front
// end then closes at once, and closeDown writes nothing. Steps that are about windows (the
// Start button, the columns, the clipboard) stay with the front end, which runs them after.
int startUp(char* commandText, StartupState& state, const Clock& clock = kSystemClock);

// Unattended start: 1 when a run is to start at once (unattended and the list holds entries).
// Unattended with an empty list shows "有効なURIが指定されませんでした!" (closing itself after
// 10000 ms) and returns 0; the front end then closes. 0 without a message when attended.
int unattendedStart();

// Starts a run when none is active: clears the cancel note and starts the worker. When no
// thread can be made, shows "URI取得スレッドが作成できません!". 1 when a worker was started.
int beginFetch();

// Stop: asks the worker to end the current entry and the run, and notes the cancel in the
// log once. The worker looks at the request within 100 ms.
void requestStop();

// The end of a run, after the worker's fetchEnded: waits for its thread to be gone and clears
// the stop request. Returns 1 when the front end is to close now (an unattended run that was
// not stopped), else 0.
int fetchFinished();

// Closing, once no run is active: unless the usage box was shown, writes the list back
// (not when unattended, nor when the list file was not read whole or is in use by another
// run) and the settings (the rectangle only with writeWindowRect); then gives up the list
// file's lock and frees the list ("メモリの解放に失敗しました!" when that fails). When the
// list cannot be written it asks what to do: Yes tries again, No closes without it, Cancel
// (the default) returns 0 having written and freed nothing, so the front end stays open.
// Returns 1 when closing went through.
int closeDown(StartupState& state, int writeWindowRect);
