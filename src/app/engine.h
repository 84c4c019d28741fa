// The engine as the front ends see it: the one header that the window and the console
// include, beside front/front.h, for what they may call and read. Start-up, start, stop, the
// end of a run and closing are app/startup.h's; the settings app/settings.h's (with the
// FetchOptions of config/fetch_options.h); the list order app/list_order.h's (with UriEntry);
// the result values urilist/fetch_result.h's; the run's messages urilist/run_messages.h's; the
// log switches' record diag/log_switches.h's. The rest is declared here and forwarded in
// app/engine.cpp, so that no front end reaches into the list, the run state or the log.
#pragma once
#include <cstdint>

#include "app/list_order.h"
#include "app/settings.h"
#include "app/startup.h"
#include "diag/log_switches.h"
#include "urilist/fetch_result.h"
#include "urilist/run_messages.h"

// ---- the run state
// 1 while no fetch runs (the worker marks its end here before the front end hears of it).
int engineIdle();
// 1 from Stop until the end of the run was handled (fetchFinished).
int engineStopRequested();
// The final result of the last entry settled: the program's exit code.
int32_t engineExitCode();

// ---- the list, each call under the list's guard
// How many entries the list holds now (read without the guard: one aligned word).
int entryCount();
// Pins the list for a walk over all entries (the sort); null when it cannot be pinned.
// Every non-null return is followed by unlockEntries.
UriEntry* lockEntries();
void unlockEntries();
// A copy of entry index into out, or out written into entry index. 1 or 0 (no such entry).
int readEntry(int32_t index, UriEntry& out);
int writeEntry(int32_t index, const UriEntry& in);
// Inserts entry at index (noWait: give up at once when the list is pinned). 1 or 0.
int insertEntry(const UriEntry& entry, int index, int noWait);
// Removes entry index, its copy into out when out is given. 1 or 0.
int removeEntry(int index, UriEntry* out);
// The front end's one working entry (the save-as dialog's URI, folder and Referer, a row's
// entry while it moves), filled before it is appended or inserted.
UriEntry& workingEntry();
// Toggles the ignore mark of entry index. 1 when it changed.
int toggleIgnoreMark(int32_t index);

// ---- a download in ranges
// The bytes done of the whole for entry index while it is fetched in ranges over several
// connections (its partial file's size then says nothing of them); -1 otherwise.
int64_t entryBytesInRanges(int32_t index);

// ---- the log
// A copy of the log switches, and one switch (&LogSwitches::header) set to on (0 or 1), under
// the log's lock: the worker may be logging.
LogSwitches logSwitchesNow();
void switchLog(uint32_t LogSwitches::*which, uint32_t on);
// Flushes the log file and copies its path; 0 when no file was opened.
int flushLogFile(char* pathOut, unsigned pathSize);
// What a front end tells the user when the log file cannot be opened; %s is its path.
const char* logUnavailableText();
