// The front ends' calls into the engine, forwarded to the parts that own what they ask.
#include "app/engine.h"

#include "urilist/run_state.h"
#include "urilist/uri_list.h"

int engineIdle() { return runState.idle.load() == 1 ? 1 : 0; }

int engineStopRequested() { return runState.stopRequested.load() != 0 ? 1 : 0; }

int32_t engineExitCode() { return runState.exitCode.load(); }

int entryCount() { return uriList.count.load(); }
