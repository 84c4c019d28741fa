// The box that refuses a name the program's code page cannot hold, showing the name as the
// system gave it.
#pragma once
#include <windows.h>

// The refusal of a name the program's text cannot hold, in a box owned by owner that shows
// the name itself (kNameNotInCodePage, titled "Korvane - Error"); with timeoutMs the box
// closes itself after that long (an unattended run).
extern const char kNameNotInCodePage[];
void refuseName(HWND owner, const wchar_t* name, unsigned timeoutMs = 0);
