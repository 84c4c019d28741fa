// The front-end table of the Windows window: the core's calls become window calls. From the
// worker the URI and status texts, the progress repaints and the chosen files are posted, the
// rest reaches the window thread as synchronous sends (the worker never sends while it holds
// a pin of the list); the window thread never waits for the worker.
#pragma once
#include <windows.h>

#include "front/front.h"

extern const FrontEnd kWindowFrontEnd;

// The front-end calls that must run on the window thread, sent with MSG_FRONT_CALL. The two
// SHOW calls are posted without arguments: the window shows the worker's latest texts and the
// rows to repaint, PENDING at most every 100 ms, NOW at once (an entry begun or ended, a file
// chosen, the run ended).
enum FrontCall : WPARAM {
  FRONT_ADD_ROW = 1,
  FRONT_FILE_CHOSEN = 2,
  FRONT_LOG_OPENED = 3,
  FRONT_SHOW_PENDING = 4,
  FRONT_SHOW_NOW = 5,
};
struct FrontCallArgs {
  int index;
  int selected;
  const char* text;
};

// MSG_FRONT_CALL on the window thread; returns the call's result.
LRESULT handleFrontCall(WPARAM call, FrontCallArgs* args);
