// The Linux program korvane: the same command line, list files, settings and fetch engine
// as the Windows program, with the terminal standing in for the window.
#include "console/console_run.h"

int main(int argc, char** argv) { return runConsole(argc, argv); }
