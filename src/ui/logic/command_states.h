// The enabled state of every button and popup menu item of the main window, decided from the
// run's phase and the list's selection alone; the window applies the result in one place.
#pragma once

// Where the run stands, as the window sees it.
enum RunPhase : int {
  PHASE_IDLE = 0,      // no fetch runs and the last run's end was handled
  PHASE_RUNNING = 1,   // a worker was started and its end not yet handled
  PHASE_STOPPING = 2,  // running, and Stop was asked for
};

struct WindowFacts {
  RunPhase phase = PHASE_IDLE;
  bool haveEntries = false;    // the list holds entries
  bool haveSelection = false;  // rows are selected
  bool logOpened = false;      // the log file was opened
  bool openable = false;       // the focused entry's file or folder exists (the popup's Open)
};

struct CommandStates {
  bool start = false;
  bool stop = false;
  bool ignore = false;
  bool viewLog = false;
  bool open = false;
  // Delete, Top, Up, Down and Bottom act on the selected rows together.
  bool selection = false;
};

// The one place that says which commands can be given now.
CommandStates commandStates(const WindowFacts& facts);
