// The words that the front end and the worker share, each one aligned 32-bit word with one
// writer, and the message values of a run.
#pragma once
#include <atomic>
#include <cstdint>

enum RunMessage : uint32_t {
  MSG_SOCKET_EVENT = 0x7FFA,
  MSG_HOST_FOUND = 0x7FFB,
  MSG_FETCH_ENDED = 0x7FFC,
  MSG_START_FETCH = 0x7FFD,
  MSG_RAISE_ERROR_BOX = 0x7FFE,
  MSG_RAISE_USAGE_BOX = 0x7FFF,
};

struct RunState {
  std::atomic<uint32_t> idle{1};           // 1 while no fetch runs (written by the front end, then the worker)
  std::atomic<uint32_t> stopRequested{0};  // set by the front end; the worker polls it
  std::atomic<int32_t> currentIndex{0};    // the entry being fetched (worker)
  std::atomic<int32_t> exitCode{0};        // final result of the last entry settled (worker)
};

extern RunState runState;

// Back to the start state. For tests.
void resetRunState();
