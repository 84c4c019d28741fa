// Finishing the output file of an attempt: close, the server's file time, complete or not,
// ".Get" for a resumable rest, NotResumable under HTTP/1.0, the length lines, and naming a
// page without a file name after its title.
#pragma once
#include <cstddef>
#include "fetch/fetch_job.h"
#include "net/connection.h"

// Finishes the response of the current attempt; does nothing when no output file is open.
// The body was written to the partial file: complete, it gets the final name (replacing the
// old copy of a refresh); cut short, it stays the ".Get" for a resume.
void finishResponse(FetchJob& job, Connection& conn);

// Tells the front end the full path of job.localPath, the entry's file (fileChosen).
void announceLocalFile(const FetchJob& job);

// Renames the saved page path+suffix (path: pathSize bytes; suffix "" for a complete page,
// ".Get" for a partial one) after its HTML title (".htm" appended), or when that is not
// possible to the first free name with three digits appended ("%03d"). A title name that is
// no plain data name or would touch one of the program's own files is logged ("Unsafe local
// name %s !") and numbered; a number whose name is an own file is passed over. Never replaces an
// existing file; for a partial page the new final name must be free too. Returns 1 when the
// file was renamed (path holds the new name without the suffix, which is also appended to
// the URI of the entry at runState.currentIndex); else 0.
int renameByTitle(char* path, size_t pathSize, const char* suffix);
