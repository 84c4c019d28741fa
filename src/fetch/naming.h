// The file side of an entry's local name: chooses the name and path of the attempt (through
// the naming rules), refuses unsafe names, and makes the folders the path needs.
#pragma once
#include "fetch/fetch_job.h"
#include "fetch/outcome.h"

// Sets job.attempt.localPath and job.attempt.nameOffset for the current attempt and creates the folders of the
// path (mirrored URI folders or the save folder). entryParts.path loses its "<alt_name>".
// A redirect target's name that is no plain data name is logged ("Unsafe local name %s !")
// and the entry's own name is taken instead. Goes on when the name is had; ends the attempt
// with SaveFailed and no other attempt when a name is unsafe or too long ("Unsafe local name %s !"), the path
// would touch one of the program's own files ("Local file %s is one of Korvane's own
// files !") or a folder cannot be made ("API _mkdir(%s) failed !").
StepOutcome deriveLocalPath(FetchJob& job);
