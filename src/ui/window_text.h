// Window texts at the Windows boundary: the program's texts are code page 932 and every
// window call takes UTF-16, so the Japanese interface is right on any system locale.
#pragma once
#include <windows.h>

#include <string>

// Code page 932 text to UTF-16. Bytes that are no valid character become U+FFFD rather than
// losing the whole text (a window text is shown, never used as a name).
std::wstring widen(const char* text);
// UTF-16 to code page 932 into out (outSize bytes, always terminated). 1 when everything
// converted and fitted. A character without a code page 932 form gives 0 and an empty out
// (never a look-alike); a text too long gives 0 and out cut at a whole character (a window
// text read back to be shown).
int narrow(const wchar_t* text, char* out, int outSize);
// For a text that becomes a name, a folder, a URI: 1 converted, 0 a character has no code page
// 932 form (out empty), -1 too long for out (out empty).
int programText(const wchar_t* text, char* out, int outSize);
// 1 when every character of text has a code page 932 form.
int hasProgramText(const wchar_t* text);
void setWindowText(HWND window, const char* text);
void setItemText(HWND dialog, int id, const char* text);
// The window text in the program's code page.
std::string windowText(HWND window);
std::string itemText(HWND dialog, int id);
// MessageBoxW with a code page 932 text and title.
int messageBox(HWND owner, const char* text, const char* title, unsigned style);
