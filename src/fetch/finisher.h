// The finisher: a second thread of a run that gives finished downloads their final names
// durably and in batches, off the download's path. A worker hands over a complete ".Get",
// still open under its lock; the finisher flushes the batch's data to the disk, renames each
// file to its final name, flushes each folder concerned once, and only then settles the
// entry (Done, or SaveFailed when a flush or the rename failed: the ".Get" and its record
// stay for the next run). It also keeps the order in which entries settle, for the exit code.
#pragma once
#include <cstdint>
#include <cstdio>
#include "config/fetch_options.h"
#include "platform/clock.h"

// A complete body on its way to its final name, with what its finish logs and settles.
struct FinishedFile {
  FILE* stream;                     // the ".Get", open with its lock held; null: none
  char partialPath[kPathSize + 8];  // where the body is now
  char finalPath[kPathSize];        // its final name
  char recordPath[kPathSize + 8];   // its ".ETag" record, removed once it has its name; "" none
  uint32_t replace;                 // it replaces the local copy of that name
  SystemTime lastModified;          // the server's date for the file; year 0 = none
  const char* method;               // "GET" or "POST", for the success line
  char host[kUriSize];              // the attempt's target host and path, for the success line
  char path[kUriSize + 1];
  const char* lengthLabel;  // "Entity", "Content" or "Unknown"
  int64_t lengthTotal;      // the declared length (-1 none) and the bytes received
  int64_t lengthActual;
  int32_t index;  // the entry it settles
  int32_t httpStatus;
  uint64_t ticket;  // its place in the order of settling (set by the finisher)
};

// Files gathered before a batch is finished, and the longest a file waits for its batch.
constexpr int kFinishBatchFiles = 128;
constexpr uint32_t kFinishBatchMs = 50;

// How a batch's data reaches the disk.
enum FlushWay : int {
  FLUSH_FILE_SYSTEM,  // one flush of each file system concerned (syncfs); per file where none is offered,
                      // and for the rest of the run once such a flush was slow (other programs' data)
  FLUSH_EACH_FILE,    // a flush of each file, from a small pool of threads
};

// Starts the run's finisher thread (or, when no thread can be made, finishes each file at its
// handing over) and the run's order of settling. way: how batches are flushed.
void beginFinishing(int way = FLUSH_FILE_SYSTEM);
// Hands a complete file over (from any worker thread); the record's stream belongs to the
// finisher from here on (file.stream is null afterwards). Waits while too many files wait
// (open streams are few). Returns at once.
void handOverFinished(FinishedFile& file);
// Finishes every file handed over, at once, and ends the finisher thread. The run's end (its
// closing question and exit code) comes after it.
void endFinishing();
// Waits until no file handed over is still to be given the final name finalPath, so that an
// attempt that works on that name finds the file as the finisher left it.
void waitFinishedName(const char* finalPath);

// The exit code of an entry settled at once: it takes the next place in the order of settling
// and becomes the run's exit code; an earlier entry whose file is finished later leaves it.
void settleExitCode(int32_t result);

// Gives one file its final name as the batch does, without the flush (the /nosync finish).
// Returns the entry's result: Done, or SaveFailed (logged) when it could not be named.
int32_t finishWithoutFlush(FinishedFile& file);
