// The durable finish of downloaded files: their data flushed to the disk in batches (one
// flush of the whole file system, or one per file), the rename to the final name, and the
// flush of a folder that makes the renames in it durable.
#pragma once
#include <cstdint>
#include <cstdio>

// Flushes what the stream's file holds to the disk (fsync on Linux, FlushFileBuffers on
// Windows); the stream's own buffer must be written already. 1, or 0 (lastSystemError).
int flushFileData(FILE* file);
// Flushes the whole file system that holds the stream's file, in one call (syncfs on Linux):
// every file written there before the call is on the disk after it. ownBytes: what the
// caller wrote and wants flushed. 1; 0 when it failed (the caller then flushes each file to
// learn which); -1, with nothing done, when the system offers no such flush to every user
// (Windows) or when it would wait for much more than ownBytes of other programs' data still
// to be written (Linux), so that the caller flushes its files one by one.
int flushFileSystem(FILE* file, uint64_t ownBytes);
// What tells the file systems of two streams apart (the device on Linux, the volume serial
// number on Windows), so that each is flushed once. 0 when it cannot be told.
uint64_t fileSystemOf(FILE* file);
// Renames a finished file to its final name: over the file there when replace is 1, else
// never over one. On Windows the move writes through (it is on the disk when it returns);
// on Linux the folder's flush makes it durable. 1, or 0 (lastSystemError).
int renameFinished(const char* from, const char* to, int replace);
// Makes the renames into folder durable: the folder is flushed (fsync) on Linux. On Windows
// a write-through move is durable by itself and no folder flush is offered: nothing to do.
// 1, or 0 (lastSystemError).
int flushFolder(const char* folder);

// Lowers the calling thread's scheduling priority (a nice of 10 on Linux, below normal on
// Windows), so that the thread that finishes files yields to the downloads on a busy machine.
void lowerThreadPriority();

// For tests, a file system that refuses: the next flushes calls of flushFileData and
// flushFileSystem fail (as for a disk error), and the next renames calls of renameFinished.
void finishFailNext(int flushes, int renames);
