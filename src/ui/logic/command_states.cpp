// The window's command states as a function of the run's phase and the selection.
#include "ui/logic/command_states.h"

CommandStates commandStates(const WindowFacts& facts) {
  const bool idle = facts.phase == PHASE_IDLE;
  CommandStates states;
  states.start = idle && facts.haveEntries;
  states.stop = facts.phase == PHASE_RUNNING;
  // Ignore marks may change while fetching: the worker skips an entry marked before it is reached.
  states.ignore = facts.haveEntries;
  states.viewLog = facts.logOpened;
  states.open = facts.openable;
  // Moves and deletes change the list's order, which the worker walks: only while idle.
  states.selection = idle && facts.haveSelection;
  return states;
}
