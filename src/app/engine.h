// The engine as the front ends see it: the one header of declarations that the window and
// the console call and read (start-up and closing, start and stop, the list's entries under
// its guard, the run state, the settings and the log switches), beside front/front.h.
#pragma once
#include <cstdint>

// ---- the run state
// 1 while no fetch runs (the worker marks its end here before the front end hears of it).
int engineIdle();
// 1 from Stop until the end of the run was handled (fetchFinished).
int engineStopRequested();
// The final result of the last entry settled: the program's exit code.
int32_t engineExitCode();

// ---- the list
// How many entries the list holds now.
int entryCount();
