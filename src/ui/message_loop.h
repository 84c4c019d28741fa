// The thread's message loop for the main window, with the Shift caption swap of the Up and
// Down buttons.
#pragma once
#include <windows.h>

// Swaps the captions of buttons 2000 and 2001 on a Shift key-down ("先頭へ(&T)", "最後へ(&B)")
// and back on its key-up, once per press. Looks at every message of the loop.
void shiftCaptionSwap(HWND window, const MSG& msg);
// Runs until the quit message; each message is offered to the dialog manager first.
void runMessageLoop(HWND window);
// Back to "not swapped" (tests).
void resetCaptionSwap();
