// What the Linux program shows of a run: the live line of the entry being fetched (its
// number and the count, percent, bytes and rate), one settled line per entry with its result
// and local file, and the closing summary.
#pragma once

// Forgets the counts and the current entry (start of a run).
void resetProgress();

// The worker's calls (from its thread).
void progressEntryBegun(int index);
void progressStatus(const char* text);  // the status-line text of every log message
void progressEntryRenamed(int index);
void progressEntrySettled(int index);

// Redraws the live line (main thread, at most every 100 ms; nothing without a terminal).
void redrawLiveLine();
// Wipes the live line and prints the summary line: entries done, not modified, failed.
void printSummary();
