// Writing a file so that it is either the old or the new one after any crash: a new file
// with a unique name beside the target, flushed to the disk, then renamed over the target,
// with the rename itself made durable. Used for the settings file and the list file.
#pragma once
#include <cstddef>
#include <cstdio>

// Creates a new, empty file beside target named target"." plus a unique part plus ".tmp"
// (never an existing file: two writers at once always get two files), open for writing
// bytes as they are. Its name goes to tempName. Null when none could be made.
FILE* createTempBeside(const char* target, char* tempName, size_t tempNameSize);
// Writes size bytes into temp (made by createTempBeside under the name tempName), syncs and
// closes it, and renames it over target durably. On any failure the temp file is removed and
// target is left as it was. 1 or 0.
int finishTempFile(FILE* temp, const char* tempName, const char* target, const void* data, size_t size);
// Flushes the stream and the system's buffers of its file to the disk, then closes it.
// 1 when everything reached the disk; the stream is closed either way.
int syncAndClose(FILE* file);
// Renames from over to (replacing it) and makes the rename itself durable: on Linux the
// folder is synced after the rename, on Windows the move writes through. 1 or 0.
int replaceFileDurably(const char* from, const char* to);
// Appends size bytes to the end of path (made when missing) in one write of the system, so
// that another writer appending at the same time never lands inside them, and syncs them to
// the disk. 1 when all bytes were written.
int appendToFileDurably(const char* path, const void* data, size_t size);

// For tests: the next n calls of createTempBeside fail (as for a full or read-only folder).
void tempFailNext(int n);
