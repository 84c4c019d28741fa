// The message values of a run: what the worker and the host lookup post to the front end's
// thread, and what the front end sends itself to start a run or raise a box.
#pragma once
#include <cstdint>

enum RunMessage : uint32_t {
  MSG_SOCKET_EVENT = 0x7FFA,
  MSG_HOST_FOUND = 0x7FFB,
  MSG_FETCH_ENDED = 0x7FFC,
  MSG_START_FETCH = 0x7FFD,
  MSG_RAISE_ERROR_BOX = 0x7FFE,
  MSG_RAISE_USAGE_BOX = 0x7FFF,
};
