// One writer per local file: a stream that holds an exclusive lock on its file for as long
// as it is open, taken without waiting, so a second run (or entry) that would write the same
// file finds it taken instead of writing it too. No lock file is made beside the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum StreamLockStatus : int {
  STREAM_LOCK_FAILED = -1,  // the file could not be opened (lastSystemError tells why)
  STREAM_LOCK_TAKEN = 0,    // another open stream holds the lock
  STREAM_LOCK_HELD = 1,
};

// Opens path for writing bytes (reading too) without truncating it, created when missing if
// create is 1, and takes the file's lock without waiting. The lock lasts until the stream is
// closed and stays with the file when it is renamed; it excludes other streams of this kind
// (in this process too) and nothing else: other readers and writers are not held up. The
// stream is positioned at the start. Returns the stream with status HELD; null with TAKEN
// or FAILED (a missing file without create is FAILED).
FILE* openLockedStream(const char* path, int create, int& status);

// Empties the stream's file and rewinds the stream. 1 on success.
int truncateStream(FILE* file);

// Cuts the stream's file back to size bytes (its position is left alone). 1 on success.
int cutStreamTo(FILE* file, uint64_t size);

// Writes size bytes at offset of the stream's file without moving its position (a positioned
// write of the system, so several threads may write parts of one file at once). The stream
// must buffer nothing (setvbuf _IONBF) and is not written through its position meanwhile.
// 1 when every byte was written.
int writeStreamAt(FILE* file, uint64_t offset, const void* data, size_t size);
