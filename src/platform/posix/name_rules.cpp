// File-name rules of a POSIX system: only the portable ones apply.
#include "platform/name_rules.h"

int platformNameRules() { return NAME_RULES_PORTABLE; }
