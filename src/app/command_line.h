// The command line's finishing steps, shared by both front ends: the scan, then full paths
// for the named files, the log location, the header values, the list-file name, and the one
// entry that /u: or /p: give, with its length checks and messages.
#pragma once
#include <cstdint>
#include "config/command_line.h"
#include "config/fetch_options.h"
#include "platform/clock.h"
#include "platform/lock_file.h"

// What start-up does next, as the command line decided it.
struct StartupState {
  uint32_t helpWanted;       // the usage box was shown: start-up stops, nothing is read or written
  char listFile[kPathSize];  // full name of the list file to load; empty = none
  // The list file was not read whole (only its first line beside /u: or /p:, or a load that
  // ended on an error): closing leaves it as it is instead of writing the part back over it.
  uint32_t listPartial;
  // The list file is this run's for as long as it runs: its lock, held from the load to the
  // end of closing. listInUse: another run holds it, so this run fetches but never writes
  // the list or its "did" file back. listUnlocked: its lock file could not be made or
  // opened, so this run does not write it back either (another run could be writing it).
  FileLock listLock;
  uint32_t listInUse;
  uint32_t listUnlocked;
  // The list's folder was not there at start, so neither was its lock: the write-back at
  // closing takes the lock first.
  uint32_t listLockLater;
  // The user was told that the list file or the settings file is read-only and is left alone.
  uint32_t listReadOnly;
  uint32_t settingsReadOnly;
  // writeBackList ran (closeDown then does not write the list again).
  uint32_t listWriteBackTried;
  // What the scan found; its texts point into the command text and live as long as it does.
  CommandLineValues values;
};

// Scans commandText in place (null or empty: nothing to scan) and finishes the options:
// fills fetchOptions, switches the All log category on for /log:, names the list file or
// adds the command-line entry to uriList with its row. A list file read whole is locked for
// this run first; when another run holds it, a message box says so
// ("リストファイルは別のKorvaneが使用中のため、終了時に書き戻しません!", closing itself after
// 10000 ms when unattended) and the list is loaded all the same; so it is when its lock file
// cannot be made or opened ("リストファイルのロックファイルが作れないため、終了時に書き戻しません!"). With help wanted
// it shows only the usage box. Errors are shown in message boxes and add nothing; start-up goes on.
void scanCommandLine(char* commandText, StartupState& state, const Clock& clock = kSystemClock);

// Copies the command line's proxy and user agent into fetchOptions, as every entry (from
// the command line or a list file) does. 1, or 0 after the message box for a value that is
// too long (fetchOptions keeps its earlier value).
int takeProxyAndUserAgent(const CommandLineValues& values);
