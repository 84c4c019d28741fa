// Replacing rename on Linux: rename() swaps the new file in over the old one in one step.
#include <stdio.h>

#include "platform/files.h"

int replaceFile(const char* from, const char* to) { return rename(from, to) == 0 ? 1 : 0; }
