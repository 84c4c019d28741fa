// The host lookup of both socket layers: the system's lookup runs on a detached thread
// that owns its share of the state, and the caller waits for it in slices that look at
// the stop flag, so a stop or a time-out can abandon the lookup at once.
#include "platform/socket_common.h"

#include <condition_variable>
#include <cstring>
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
  std::vector<SocketAddress> addresses;
};

// A name in the special-use domain "invalid" (RFC 6761): it names no host anywhere, so no
// resolver is asked and the lookup fails at once, as the RFC asks of lookup libraries.
bool inInvalidDomain(const char* host) {
  size_t length = strlen(host);
  if (length > 0 && host[length - 1] == '.') --length;  // the absolute form "h.invalid."
  static const char kDomain[] = "invalid";
  const size_t domain = sizeof kDomain - 1;
  if (length < domain || (length > domain && host[length - domain - 1] != '.')) return false;
  for (size_t i = 0; i < domain; ++i) {
    char c = host[length - domain + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kDomain[i]) return false;
  }
  return true;
}

}  // namespace

void addAddressOnce(std::vector<SocketAddress>& addresses, const SocketAddress& address) {
  const size_t length = address.family == ADDRESS_IPV6 ? 16 : 4;
  for (const SocketAddress& a : addresses)
    if (a.family == address.family && memcmp(a.bytes, address.bytes, length) == 0) return;
  addresses.push_back(address);
}

SocketWaitOutcome lookupHost(const char* host, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                             SocketAddress* addresses, int capacity, int& count, uint32_t& error) {
  error = 0;
  count = 0;
  if (!host || inInvalidDomain(host)) {
    error = kSocketHostNotFound;
    return SOCKET_WAIT_FAILED;
  }
  auto state = std::make_shared<LookupState>();
  HostResolver resolve = makeHostResolver(host, error);
  if (!resolve) return SOCKET_WAIT_FAILED;
  try {
    std::thread([state, resolve = std::move(resolve)] {
      std::vector<SocketAddress> found;
      uint32_t failure = resolve(found);
      if (failure == 0 && found.empty()) failure = kSocketHostNotFound;
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->error = failure;
      state->addresses = std::move(found);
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
        for (const SocketAddress& a : state->addresses)
          if (count < capacity) addresses[count++] = a;
        return SOCKET_WAIT_READY;
      },
      stop, limitMs);
}
