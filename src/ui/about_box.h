// The about box (dialog 500): the program's icon, its version and a notice line.
#pragma once
#include <windows.h>

// Shows the about box modally over parent; returns when OK (or Enter) closed it.
void showAboutBox(HWND parent);
// The dialog procedure, for tests that create the box modelessly.
INT_PTR CALLBACK aboutBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
