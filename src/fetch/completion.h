// Finishing the output file of an attempt: close, the server's file time, complete or not,
// ".Get" for a resumable rest, NotResumable under HTTP/1.0, the length lines, and naming a
// page without a file name after its title.
#pragma once
#include <cstddef>
#include "fetch/fetch_job.h"
#include "net/connection.h"

// Finishes the response of the current attempt; does nothing when no output file is open.
void finishResponse(FetchJob& job, Connection& conn);

// Renames the saved page at path (pathSize bytes) after its HTML title (".htm" appended), or
// when that is not possible to the first free name with three digits appended ("%03d").
// Never replaces an existing file. Returns 1 when the file was renamed (path holds the new
// name, which is also appended to the URI of the entry at runState.currentIndex); else 0.
int renameByTitle(char* path, size_t pathSize);
