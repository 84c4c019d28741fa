// Writing a file so that it is either the old or the new one after any crash: a new file
// with a unique name beside the target, flushed to the disk, then renamed over the target,
// with the rename itself made durable. Used for the settings file and the list file. The
// new file keeps what its owner chose for the old one (permission bits and owner on Linux,
// attributes and security on Windows), and temp files left by a killed run are cleaned up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Creates a new, empty file beside target named target"." plus "<pid>-<n>-<tick>" plus
// ".tmp" (never an existing file: two writers at once always get two files), open for
// writing bytes as they are. Its name goes to tempName. When target exists the new file gets
// its permission bits and, where the process may, its owner and group (Linux), from the
// start, so that it is never more open to others than the target. The file is held while
// it is open (a lock on Linux, an open handle on Windows), so that removeStaleTempFiles of
// another run passes it by. Null when none could be made.
FILE* createTempBeside(const char* target, char* tempName, size_t tempNameSize);
// Writes size bytes into temp (made by createTempBeside under the name tempName), syncs it
// and renames it over target durably while it is still held, then closes it; on Windows an
// existing target's attributes and security descriptor pass to the new file (ReplaceFile).
// After a write it removes the stale temp files of target unless sweep is 0 (a writer that
// rewrites target often sweeps once, not on every write). On any failure the temp file is
// removed and target is left as it was. 1 or 0.
int finishTempFile(FILE* temp, const char* tempName, const char* target, const void* data, size_t size, int sweep = 1);
// Flushes the stream and the system's buffers of its file to the disk, then closes it.
// 1 when everything reached the disk; the stream is closed either way.
int syncAndClose(FILE* file);
// The same without closing: 1 when everything reached the disk.
int syncOpenFile(FILE* file);
// Renames from over to (replacing it) and makes the rename itself durable: on Linux the
// folder is synced after the rename, on Windows the move writes through. An existing to
// keeps its attributes and security descriptor on Windows. 1 or 0.
int replaceFileDurably(const char* from, const char* to);
// Appends size bytes to the end of path (made when missing) in one write of the system, so
// that another writer appending at the same time never lands inside them, and syncs them to
// the disk. The bytes arrive whole or not at all: a write cut short (a full disk, a file
// size limit) cuts the file back to the size it had. sizeBefore, when given, receives that
// size (for cutFileBack). 1 when all bytes were written.
int appendToFileDurably(const char* path, const void* data, size_t size, uint64_t* sizeBefore = nullptr);
// Cuts the file back to size bytes and syncs it (undoes an append). 1 or 0.
int cutFileBack(const char* path, uint64_t size);
// Removes the temp files createTempBeside made for target that no live writer holds any
// more (left behind by a run that was killed while writing). Failures are passed over.
void removeStaleTempFiles(const char* target);

// For tests: the next n calls of createTempBeside fail (as for a full or read-only folder).
void tempFailNext(int n);
