// The log's category switches as a record, for the log itself and for the front ends that
// show and change them.
#pragma once
#include <cstdint>

// The log switches (0 or 1), kept in the settings file's "Log" section.
struct LogSwitches {
  uint32_t all;
  uint32_t header;
  uint32_t progress;
  uint32_t error;
  uint32_t apiError;
};
