// A message box that can close itself, and the window helpers it uses: the descendant-window
// finder, the control clicker and the input idle time.
#pragma once
#include <windows.h>

#include <cstdint>

// Option bits above the system message box style (which keeps bits 0-25).
enum TimedBoxOption : uint32_t {
  TIMED_TRACK_FOREGROUND = 0x04000000u,   // result bit 31: the box was the foreground window
  TIMED_CLOSE_ON_ACTIVITY = 0x08000000u,  // close with 31997 as soon as the user is active
  TIMED_PUSH_FOREGROUND = 0x10000000u,    // push the box to the front near the end
  TIMED_UNTOPMOST_OWNER = 0x20000000u,    // take the owner out of the topmost band afterwards
  TIMED_WATCH_MESSAGES = 0x40000000u,     // focus rows of the control table, power events
  TIMED_FLASH = 0x80000000u,              // flash and beep every ten ticks
  TIMED_STYLE_MASK = 0x03FFFFFFu,
};

// Results that replace the system box's own.
enum TimedBoxResult : int {
  TIMED_CLOSED = 32000,       // closed by the watcher
  TIMED_SUSPENDED = 31999,    // a suspend power event arrived
  TIMED_RESUMED = 31998,      // a resume power event arrived
  TIMED_USER_ACTIVE = 31997,  // the user was active
};

// One row of the control table; a row with id 0 ends it. options: 1 disable, 2 default
// button, 4 keep the focus on it. text null keeps the control's text.
struct TimedBoxControl {
  int32_t id;
  int32_t newId;
  int32_t options;
  const char* text;
};

// An owner that asks for a hidden, topmost owner window made for the call.
#define TIMED_HIDDEN_OWNER (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))

// Shows a system message box (text and caption in code page 932) that a watcher thread
// dresses and, after timeoutMs (0: never), closes by pressing buttonId. Returns the box's
// result or one of TimedBoxResult, with bit 31 added by TIMED_TRACK_FOREGROUND. Returns only
// when the box is gone and the watcher has finished; the caller's messages keep flowing.
int timedMessageBox(HWND owner, const char* text, const char* caption, uint32_t styleAndOptions, uint32_t timeoutMs,
                    int buttonId, HFONT font, const TimedBoxControl* controls);
// The same with the text in UTF-16, for a text that names something code page 932 cannot hold.
int timedMessageBoxWide(HWND owner, const wchar_t* text, const char* caption, uint32_t styleAndOptions,
                        uint32_t timeoutMs, int buttonId, HFONT font, const TimedBoxControl* controls);

// Depth-first search below parent for the (skip + 1)-th window whose lower-cased class name
// contains classPart and lower-cased title contains titlePart (each when given), with the
// control id (when nonzero), whose window rectangle contains the point (x, y) (when either is
// nonzero; relative to parent's window rectangle, negative values counted from its right or
// bottom edge, edges included), and visible when visibleOnly. Null when there is none.
HWND findDescendant(HWND parent, const char* classPart, const char* titlePart, int controlId, int x, int y,
                    int visibleOnly, int skip);

// Posts a left click at client position (clickX, clickY) to the first window findDescendant
// gives. With bit 31 of idOrPoint set, bits 0-15 are x and 16-30 are y of a point to find it
// by; otherwise idOrPoint is the control id. 1 when a window was found and clicked.
int clickControl(HWND parent, const char* classPart, const char* titlePart, uint32_t idOrPoint, int clickX, int clickY,
                 int visibleOnly);

// Milliseconds since the last keyboard or mouse input of the session; 0 when the system
// offers no such query.
uint32_t idleMilliseconds();
