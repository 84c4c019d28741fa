// The front ends' calls into the engine, forwarded to the parts that own what they ask.
#include "app/engine.h"

#include "diag/log.h"
#include "fetch/ranges.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

// Exactly 1 counts as idle and any other value reads as busy, whereas the stop flag below counts
// as set for any nonzero value.
int engineIdle() { return runState.idle.load() == 1 ? 1 : 0; }

int engineStopRequested() { return runState.stopRequested.load() != 0 ? 1 : 0; }

int32_t engineExitCode() { return runState.exitCode.load(); }

// The count can change right after this load, so an index checked against it may be gone by the
// time readEntry or removeEntry runs; their 0 return covers that.
int entryCount() { return uriList.count.load(); }

UriEntry* lockEntries() { return lock(uriList); }

void unlockEntries() { unlock(uriList); }

int readEntry(int32_t index, UriEntry& out) { return readEntryCopy(uriList, index, out); }

int writeEntry(int32_t index, const UriEntry& in) { return writeEntryCopy(uriList, index, in); }

int insertEntry(const UriEntry& entry, int index, int noWait) { return insertAt(uriList, entry, index, noWait); }

int removeEntry(int index, UriEntry* out) { return removeAt(uriList, index, out); }

// This is the same object that addCommandLineEntry clears and fills, not a fresh one, so earlier
// contents must not be relied on.
UriEntry& workingEntry() { return scratchEntry; }

int toggleIgnoreMark(int32_t index) { return toggleEntryIgnored(uriList, index); }

// Changing the returned copy switches nothing; switchLog does that.
LogSwitches logSwitchesNow() { return currentLogSwitches(); }

void switchLog(uint32_t LogSwitches::*which, uint32_t on) { setLogSwitch(which, on); }

int flushLogFile(char* pathOut, unsigned pathSize) { return flushLog(pathOut, pathSize); }

const char* logUnavailableText() { return kLogUnavailableText; }

int64_t entryBytesInRanges(int32_t index) { return entryRangeBytesDone(index); }
