// File-name rules of Windows: ':', device names and final dots or blanks are refused too.
#include "platform/name_rules.h"

int platformNameRules() { return NAME_RULES_WINDOWS; }
