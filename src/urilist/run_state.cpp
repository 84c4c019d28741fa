// The run words shared by the front end and the worker.
#include "urilist/run_state.h"

RunState runState;

void resetRunState() {
  runState.idle = 1;
  runState.stopRequested = 0;
  runState.currentIndex = 0;
  runState.exitCode = 0;
}
