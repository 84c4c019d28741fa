// What the Linux program shows of a run: the live line of the entry being fetched (its
// number and the count, percent, bytes and rate) or, with several entries at once, of the run
// (entries settled and all, how many run, bytes and the total rate); one settled line per
// entry with its result and local file, as it ends; and the closing summary.
#pragma once

// Forgets the counts and the current entry (start of a run).
void resetProgress();

// The worker's calls (from its thread).
void progressEntryBegun(int index);
void progressFileChosen(int index, const char* path);  // the full path of the entry's file
void progressEntrySettled(int index);

// Redraws the live line (main thread, at most every 100 ms; nothing without a terminal).
void redrawLiveLine();
// Wipes the live line and prints the summary line: entries done, not modified, failed, and
// (when there are any) entries settled without an attempt (/retry:0), "未取得 N".
void printSummary();
