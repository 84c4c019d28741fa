// Which file-name rules this system adds to the portable ones: Windows also refuses ':',
// reserved device names (CON, NUL, COM1, ...) and names ending in a dot or a blank.
#pragma once

enum NameRuleFlags : int {
  NAME_RULES_PORTABLE = 0,  // ".", "..", '/' and '\\' only
  NAME_RULES_WINDOWS = 1,   // also ':', device names, a final dot or blank
};

// The rules of the system this build runs on: NAME_RULES_WINDOWS on Windows, else 0.
int platformNameRules();

// Whether two file names or paths are the same name to this system's file system: without
// regard to case on Windows (the file system's own case rules, beyond ASCII too), byte for
// byte on Linux.
int sameNameText(const char* a, const char* b);
