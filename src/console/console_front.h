// The Linux terminal's front-end table: message boxes become lines on stderr (the usage
// text goes to stdout), questions are asked on the terminal, the worker's calls become the
// live line and one settled line per entry.
#pragma once
#include "front/front.h"

extern const FrontEnd kConsoleFrontEnd;

// The end of a run is announced by one byte written here (the main loop waits on the pipe).
void setFetchEndedPipe(int writeEnd);
