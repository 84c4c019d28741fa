// What the two socket layers share: the ends of system calls, the sliced wait that looks at
// the stop flag between looks at the system, and the pieces each system gives to the
// shared host lookup. Only
// the system calls themselves live in posix/sockets.cpp and win32/sockets.cpp.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"

// The end of a system call of the socket layer: 1 when ok; 0 with error set to this thread's
// last socket error otherwise.
inline int callResult(bool ok, uint32_t& error) {
  error = ok ? 0 : socketLastError();
  return ok ? 1 : 0;
}

// A socket the system made: handle when ok; kInvalidSocket with error set to this thread's
// last socket error otherwise.
inline SocketHandle handleResult(bool ok, SocketHandle handle, uint32_t& error) {
  return callResult(ok, error) ? handle : kInvalidSocket;
}

// Appends address to addresses unless it is there already.
void addAddressOnce(std::vector<SocketAddress>& addresses, const SocketAddress& address);

// Calls look(sliceMs) until it returns READY or FAILED (any other outcome means nothing
// arrived in that slice), looking at stop after each look and giving up with TIMED_OUT
// once limitMs have passed. The first look waits firstSliceMs (0: a socket that is already
// ready wins over a stop); the later ones wait at most kStopPollMs.
template <typename Look>
SocketWaitOutcome waitInSlices(Look look, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                               uint32_t firstSliceMs = 0) {
  const uint64_t start = tickMs();
  uint32_t slice = std::min(firstSliceMs, std::min(kStopPollMs, limitMs));
  for (;;) {
    const SocketWaitOutcome outcome = look(slice);
    if (outcome == SOCKET_WAIT_READY || outcome == SOCKET_WAIT_FAILED) return outcome;
    if (stop.load()) return SOCKET_WAIT_STOPPED;
    const uint64_t elapsed = tickMs() - start;
    if (elapsed >= limitMs) return SOCKET_WAIT_TIMED_OUT;
    slice = uint32_t(std::min<uint64_t>(kStopPollMs, limitMs - elapsed));
  }
}

// The system's lookup of one host, run on the lookup thread: puts the host's addresses in
// the resolver's order into addresses (none twice) and returns 0, or returns the error.
using HostResolver = std::function<uint32_t(std::vector<SocketAddress>& addresses)>;

// Each socket layer gives these to lookupHost:
// the lookup of host (never null) for the lookup thread, or an empty one with error set
// when host cannot be handed to the system at all;
HostResolver makeHostResolver(const char* host, uint32_t& error);
// the error of a lookup whose thread could not be started.
extern const uint32_t kLookupThreadError;
