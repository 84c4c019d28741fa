// The words that the front end and the worker share, each one aligned 32-bit word with one
// writer.
#pragma once
#include <atomic>
#include <cstdint>

#include "urilist/run_messages.h"

struct RunState {
  std::atomic<uint32_t> idle{1};           // 1 while no fetch runs (written by the front end, then the worker)
  std::atomic<uint32_t> stopRequested{0};  // set by the front end; the worker polls it
  std::atomic<int32_t> currentIndex{0};    // the entry being fetched (worker)
  std::atomic<int32_t> exitCode{0};        // final result of the last entry settled (worker)
};

extern RunState runState;

// Back to the start state. For tests.
void resetRunState();
