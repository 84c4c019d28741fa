// The Linux terminal's front-end table: message boxes become lines on stderr (the usage
// text goes to stdout), list rows and the status line have no window to go to.
#pragma once
#include "front/front.h"

extern const FrontEnd kConsoleFrontEnd;
