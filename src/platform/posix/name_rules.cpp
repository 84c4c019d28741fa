// File-name rules of a POSIX system: only the portable ones apply.
#include "platform/name_rules.h"

#include <cstring>

int platformNameRules() { return NAME_RULES_PORTABLE; }

int sameNameText(const char* a, const char* b) { return strcmp(a, b) == 0 ? 1 : 0; }
