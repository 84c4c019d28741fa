// Start-up and closing as both front ends do them, apart from their windows: the command
// line and the list, the settings, the log location, starting and stopping the worker, the
// end of a run, and the write-back and release at closing.
#pragma once
#include "app/command_line.h"
#include "platform/clock.h"

// Scans the command text and loads the list file or adds the command-line entry, then reads
// the settings and fixes the log location, and logs (Error) what the load noted: a list file
// in use by another run or without its lock, and each list line not taken. A list file that
// this run would write back and a settings file that are read-only are left alone at
// closing; an attended run says so once, in a box for each ("リストファイルは読み取り専用の
// ため、書き戻しません!", "初期設定ファイルは読み取り専用のため、書き戻しません!"), and the log
// says it in every run. Returns 0 when the usage box was shown: the front end then closes
// at once, and closeDown writes nothing. Steps that are about windows (the Start button, the
// columns, the clipboard) stay with the front end, which runs them after.
int startUp(char* commandText, StartupState& state, const Clock& clock = kSystemClock);

// Registers the program's own files for this run (config/own_files.h), which no download
// may replace: the executable and the TLS libraries beside it, the settings file in use, the
// list file and its "did" file, the log file or the folder of the daily logs, and the
// trusted-authority file and folder that the settings name. startUp calls it once the log
// location is fixed.
void registerOwnFiles(const StartupState& state);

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

// The list's write-back at closing: a ListWriteResult. LIST_NOT_WRITTEN_BACK when it is not
// written on purpose: after the usage box, when unattended, when the list file was not read
// whole, is in use by another run, has no lock, or is read-only (an attended run is told
// once, if start-up did not tell it). LIST_WRITE_FAILED after "リストファイルが開けません!":
// the file is as it was and the call may be made again. Lines added to the file during the
// run that it kept are logged. closeDown does not write the list again after this was called.
int writeBackList(StartupState& state);

// Closing, once no run is active: unless the usage box was shown, writes the list back
// (writeBackList, unless that was called already) and the settings (the rectangle only
// with writeWindowRect), and reports a settings file that was not written because it is
// read-only (once), because another run held its lock for the whole wait
// ("初期設定ファイルは別のKorvaneが使用中のため、書き込めませんでした!") or because its lock file
// could not be made ("初期設定ファイルのロックファイルが作れないため、書き込めませんでした!"): in a
// box when attended, in the log always. Then gives up the list file's lock and frees the
// list ("メモリの解放に失敗しました!" when that fails). When the list cannot be written it
// asks what to do: Yes tries again, No closes without it, Cancel (the default) returns 0
// having written and freed nothing, so the front end stays open. Returns 1 when closing
// went through.
int closeDown(StartupState& state, int writeWindowRect);
