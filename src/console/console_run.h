// The Linux program from start to end: the shared start-up, the run of the list with the
// live line, Ctrl+C as Stop, and the shared closing. Returns the process exit code.
#pragma once

int runConsole(int argc, char** argv);
