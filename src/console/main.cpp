// The Linux program korvane: the command line goes through the same start-up steps as the
// Windows window's; the terminal stands in for the window.
#include <string>

#include "app/command_line.h"
#include "console/command_text.h"
#include "console/console_front.h"
#include "front/front.h"

int main(int argc, char** argv) {
  std::string commandText = buildCommandText(argc, argv);
  setFrontEnd(&kConsoleFrontEnd);
  static StartupState state;
  scanCommandLine(commandText.data(), state);
  if (state.helpWanted) return 0;
  return 0;
}
