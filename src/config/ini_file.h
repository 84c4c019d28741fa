// Our own reader and writer of settings files (sections of key=value lines), the same on
// both builds: sections and keys compared without regard to case, blanks around values
// trimmed, one pair of enclosing quotes taken off on reading; a write keeps every other
// line as it was and replaces the file in one step, under a lock beside the file held from
// the read to the rename, so that writers sharing the file never lose each other's lines.
// Values are bytes, never converted.
#pragma once
#include <cstddef>
#include <cstdint>

// Copies the value of key in section of the file into out (outSize bytes, terminator
// included), cut on a character boundary when it does not fit. A missing file, section or
// key gives defaultText (empty when null). Returns the bytes stored, terminator not counted.
//   "  Name = 'x y' " -> x y      "Name=\"\"" -> (empty)      "Name=\"a" -> "a
size_t iniReadString(const char* fileName, const char* section, const char* key, const char* defaultText, char* out,
                     size_t outSize);

// What a write of the settings file did.
enum IniWriteResult : int {
  INI_WRITTEN = 1,      // every change is in the file (or there was nothing to change)
  INI_NOT_WRITTEN = 0,  // a change that would not read back, or the file could not be read or written
  INI_READ_ONLY = -1,   // the file is read-only (fileIsReadOnly): left alone on purpose
  INI_LOCK_HELD = -2,   // another writer held the file's lock for the whole wait
  INI_NO_LOCK = -3,     // the lock file could not be made or opened: not written without it
};

// Sets key in section to value: the key's line is changed in place, a new key goes after the
// last line of its section, a new section goes at the end. The text is written to a new
// file beside the old one, which is then renamed over it, so a failure leaves the old file
// whole. Returns an IniWriteResult: INI_NOT_WRITTEN also for names or values that would not
// read back (a line break anywhere, ']' in a section, '=' in a key, blanks around a name).
// The lock is waited for up to 10 s.
int iniWriteString(const char* fileName, const char* section, const char* key, const char* value);

// One value to set, for iniWriteStrings.
struct IniChange {
  const char* section;
  const char* key;
  const char* value;
  // Set: the value is written only where the file has no such key (a default that fills a
  // gap), so a value put in by hand since it was read stays.
  int onlyWhenMissing = 0;
};
// Sets n values in one pass: one read, the changes in their order, one write (none when
// nothing changed), all under one hold of the lock. A change that would not read back (as
// for iniWriteString) is left out and the others are written. An IniWriteResult:
// INI_WRITTEN when all were written; INI_NOT_WRITTEN when any was left out or the file could
// not be read or written; the negative ones when the file was not touched at all.
int iniWriteStrings(const char* fileName, const IniChange* changes, int n);

// For tests: how long a write waits for another writer's lock (10000 ms until set; 0 sets it back).
void setIniLockWait(uint32_t ms);
