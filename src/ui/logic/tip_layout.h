// The cell tip's layout without windows: its line breaks, size and place, and its text.
#pragma once
#include <cstddef>
#include <string>
#include "platform/codepage.h"

// Width and height in pixels of the character at text (length bytes) in the tip's font.
using CharExtent = void (*)(void* context, const char* text, size_t length, int* width, int* height);

struct TipText {
  std::string lines;  // the text with CR LF at every line end, the added breaks included
  int width;          // widest line plus one '@'
  int height;         // sum of the line heights
};

// Breaks text into the tip's lines: at each CR LF, and before the character that would make
// a line wider than maxLineWidth (a line keeps at least one character). A line is as high as
// its tallest character; an empty line as high as '@'.
TipText layoutTipText(const char* text, int maxLineWidth, CharExtent extent, void* context,
                      CodePage cp = kProgramCodePage);

struct TipPlace {
  int left, top;
};

// Where the tip of width by height (its frame adds 4 pixels each way) goes when the system
// would put it at left, top: kept inside the desktop's right and bottom edges, and moved off
// the pointer (px, py) when it covers it, sideways or upwards, whichever is shorter (upwards
// on a tie, never above the desktop's top).
TipPlace placeTip(int left, int top, int width, int height, int desktopRight, int desktopBottom, int px, int py);

// The tip's text without the full-width spaces at its very end and directly before a CR.
std::string trimFullWidthSpaces(const char* text, CodePage cp = kProgramCodePage);
