// Window texts at the Windows boundary: the program's texts are code page 932 and every
// window call takes UTF-16, so the Japanese interface is right on any system locale.
#pragma once
#include <windows.h>

#include <string>

// Code page 932 text to UTF-16. Bytes that are no valid character become U+FFFD rather than
// losing the whole text (a window text is shown, never used as a name).
std::wstring widen(const char* text);
// UTF-16 to code page 932 into out (outSize bytes, always terminated; cut at a whole
// character when it does not fit). 1 when everything converted and fitted.
int narrow(const wchar_t* text, char* out, int outSize);

void setWindowText(HWND window, const char* text);
void setItemText(HWND dialog, int id, const char* text);
// The window text in the program's code page.
std::string windowText(HWND window);
std::string itemText(HWND dialog, int id);
// MessageBoxW with a code page 932 text and title.
int messageBox(HWND owner, const char* text, const char* title, unsigned style);
