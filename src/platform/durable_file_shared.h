// What both systems' durable_file.cpp share: the failures that tests ask of
// createTempBeside (tempFailNext) and the form of the temp files' names.
#pragma once
#include <cstddef>

// True when the call at hand is one of those tempFailNext asked to fail (and counts it off).
bool tempFailThisOne();
// Whether candidate (a bare file name) is a temp file that createTempBeside made for the
// file named leaf: leaf "." then decimal digits, '-', decimal digits, '-', hex digits, ".tmp".
//   ("l.lst", "l.lst.12-0-1a2b.tmp") -> true     ("l.lst", "l.lst.x.tmp") -> false
bool isTempNameOf(const char* leaf, const char* candidate);

// True when the flush (or rename) at hand is one of those finishFailNext asked to fail.
bool finishFlushFails();
bool finishRenameFails();
