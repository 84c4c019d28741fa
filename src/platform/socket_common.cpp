// The host lookup of both socket layers: the system's lookup runs on a detached thread
// that owns its share of the state, and the caller waits for it in slices that look at
// the stop flag, so a stop or a time-out can abandon the lookup at once.
#include "platform/socket_common.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// What a lookup thread and its caller share. The thread holds its own reference, so a
// caller that gave up may go away while the thread still runs.
struct LookupState {
  std::mutex mutex;
  std::condition_variable doneSignal;
  bool done = false;
  uint32_t error = 0;
  Ipv4Address address{};
};

}  // namespace

SocketWaitOutcome lookupHostIpv4(const char* host, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                                 Ipv4Address& address, uint32_t& error) {
  error = 0;
  if (!host) {
    error = kSocketHostNotFound;
    return SOCKET_WAIT_FAILED;
  }
  auto state = std::make_shared<LookupState>();
  HostResolver resolve = makeHostResolver(host, error);
  if (!resolve) return SOCKET_WAIT_FAILED;
  try {
    std::thread([state, resolve = std::move(resolve)] {
      Ipv4Address found{};
      const uint32_t failure = resolve(found);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->error = failure;
      state->address = found;
      state->doneSignal.notify_all();
    }).detach();
  } catch (...) {
    error = kLookupThreadError;
    return SOCKET_WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  return waitInSlices(
      [&](uint32_t sliceMs) -> SocketWaitOutcome {
        // The lock is held from the last look on, so the thread cannot finish unseen.
        if (sliceMs > 0) state->doneSignal.wait_for(lock, std::chrono::milliseconds(sliceMs));
        if (!state->done) return SOCKET_WAIT_TIMED_OUT;
        error = state->error;
        if (error != 0) return SOCKET_WAIT_FAILED;
        address = state->address;
        return SOCKET_WAIT_READY;
      },
      stop, limitMs);
}
