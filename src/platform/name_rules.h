// Which file-name rules this system adds to the portable ones: Windows also refuses ':',
// reserved device names (CON, NUL, COM1, ...) and names ending in a dot or a blank.
#pragma once

enum NameRuleFlags : int {
  NAME_RULES_PORTABLE = 0,  // ".", "..", '/' and '\\' only
  NAME_RULES_WINDOWS = 1,   // also ':', device names, a final dot or blank
};

// The rules of the system this build runs on: NAME_RULES_WINDOWS on Windows, else 0.
int platformNameRules();
