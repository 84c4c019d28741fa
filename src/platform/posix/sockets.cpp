// TCP sockets on Linux over IPv4 and IPv6: BSD sockets with poll() for the waits and
// getaddrinfo() on a detached thread for host lookups. Error codes are errno values; resolver failures are
// kResolverErrorBase + the resolver's code made positive.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/socket_common.h"
#include "platform/system_address.h"

// 0x10000000 is kResolverErrorBase (platform/system_error.h); written out so these stay
// constants that need no start-up order.
constexpr uint32_t kResolverBase = 0x10000000u;

const uint32_t kSocketWouldBlock = EWOULDBLOCK;
const uint32_t kSocketTimedOut = ETIMEDOUT;
const uint32_t kSocketConnectionRefused = ECONNREFUSED;
const uint32_t kSocketCancelled = ECANCELED;
// The resolver's codes are negative here, so EAI_NONAME, -2, becomes 0x10000002, well away from
// the errno values that share the same error variable.
const uint32_t kSocketHostNotFound = kResolverBase + uint32_t(-EAI_NONAME);
const uint32_t kSocketTryAgain = kResolverBase + uint32_t(-EAI_AGAIN);
const uint32_t kLookupThreadError = EAGAIN;

namespace {

int fdOf(SocketHandle s) { return static_cast<int>(s); }

// Reading SO_ERROR also clears it, so a second call would report 0; callers have to keep the value
// they get.
uint32_t pendingSocketError(SocketHandle s) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fdOf(s), SOL_SOCKET, SO_ERROR, &value, &length) != 0) return uint32_t(errno);
  return uint32_t(value);
}

// getaddrinfo for every IPv4 and IPv6 address of host; 0, or the error.
uint32_t resolveAll(const std::string& host, std::vector<SocketAddress>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list each address once for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  uint32_t error = 0;
  // EAI_SYSTEM means that the cause is in errno. Should errno be 0, the resolver's own code is
  // used, so that a failure never looks like success.
  if (rc == EAI_SYSTEM) {
    error = errno ? uint32_t(errno) : kResolverBase + uint32_t(-EAI_SYSTEM);
  } else if (rc != 0) {
    error = kResolverBase + uint32_t(-rc);
  } else {
    for (addrinfo* i = found; i; i = i->ai_next) {
      if (!i->ai_addr) continue;
      SocketAddress a;
      if (addressOf(i->ai_family, i->ai_addr, a)) addAddressOnce(addresses, a);
    }
    // An answer without a usable address is reported as host not found, so 0 comes only with a
    // non-empty list.
    error = addresses.empty() ? kResolverBase + uint32_t(-EAI_NONAME) : 0;
  }
  if (found) freeaddrinfo(found);
  return error;
}

// Runs a send or receive again when a signal interrupted it. The count, or -1 with error set.
template <typename Transfer>
int64_t retryInterrupted(Transfer transfer, uint32_t& error) {
  for (;;) {
    const ssize_t n = transfer();
    // A count of 0 is passed on as a result, not an error; for a receive into a non-empty buffer
    // it means the peer has finished sending.
    if (n >= 0) {
      error = 0;
      return n;
    }
    if (errno == EINTR) continue;
    error = uint32_t(errno);
    return -1;
  }
}

}  // namespace

namespace {

// Our own sends pass MSG_NOSIGNAL; the TLS library writes to our sockets with write(),
// which raises SIGPIPE when the peer has gone. Between socketsStart and socketsStop the
// thread keeps that signal blocked, so such a write fails with EPIPE like any other
// instead of ending the process.
thread_local int startDepth = 0;
// Written by the outermost socketsStart and read by the matching socketsStop. Both variables
// belong to the thread, so a start and its stop must run on the same one.
thread_local sigset_t maskBeforeStart;

sigset_t brokenPipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

int socketsStart(uint32_t& error) {
  error = 0;
  // Only the outermost call saves the mask. A nested save would record SIGPIPE as already blocked,
  // and the last stop would then leave it blocked. With two starts the depth goes 0, 1, 2, and
  // only the step from 1 back to 0 restores.
  if (startDepth++ == 0) {
    const sigset_t brokenPipe = brokenPipeSet();
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &maskBeforeStart);
  }
  return 1;
}

int socketsStop(uint32_t& error) {
  error = 0;
  // A stop without a start leaves the depth at 0 and touches no mask.
  if (startDepth > 0 && --startDepth == 0) {
    // A signal that a write raised meanwhile is taken away first: unblocked, it would end
    // the process after all.
    const sigset_t brokenPipe = brokenPipeSet();
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{0, 0};
      // The zero timeout takes the pending signal without waiting and without running a handler.
      sigtimedwait(&brokenPipe, nullptr, &none);
    }
    // Puts back the whole saved mask, so SIGPIPE stays blocked if the thread had it blocked before
    // the start; other mask changes made in between are undone.
    pthread_sigmask(SIG_SETMASK, &maskBeforeStart, nullptr);
  }
  return 1;
}

uint32_t socketLastError() { return uint32_t(errno); }

SocketHandle socketCreateTcp(uint8_t family, uint32_t& error) {
  const int fd = socket(systemFamily(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const int on = 1;
    // Small sends leave at once instead of being gathered. A failure is ignored, since the socket
    // works without the option.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return handleResult(fd >= 0, SocketHandle(fd), error);
}

// On Linux the descriptor is gone even when close reports EINTR. Closing again could hit a
// descriptor that another thread has just been given.
int socketClose(SocketHandle s, uint32_t& error) { return callResult(close(fdOf(s)) == 0 || errno == EINTR, error); }

int socketShutdown(SocketHandle s, int how, uint32_t& error) {
  // 0 ends receiving, 1 ends sending, and other values end both.
  const int mode = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return callResult(shutdown(fdOf(s), mode) == 0, error);
}

int socketSetNonBlocking(SocketHandle s, uint32_t& error) {
  // The present flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = fcntl(fdOf(s), F_GETFL, 0);
  return callResult(flags >= 0 && fcntl(fdOf(s), F_SETFL, flags | O_NONBLOCK) == 0, error);
}

SocketConnectOutcome socketConnect(SocketHandle s, const SocketAddress& address, uint16_t port, uint32_t& error) {
  socklen_t length = 0;
  const sockaddr_storage a = makeAddress(address, port, length);
  if (connect(fdOf(s), reinterpret_cast<const sockaddr*>(&a), length) == 0) {
    error = 0;
    return SOCKET_CONNECT_DONE;
  }
  error = uint32_t(errno);
  // An interrupted connect carries on in the background just as EINPROGRESS does, so it must be
  // waited for, not called again. socketWait with SOCKET_EVENT_CONNECT or socketWaitConnect then
  // tells how it ended.
  if (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EINTR) return SOCKET_CONNECT_PENDING;
  return SOCKET_CONNECT_FAILED;
}

int64_t socketSend(SocketHandle s, const void* data, size_t length, uint32_t& error) {
  // The count may be smaller than length; sending the rest is up to the caller.
  return retryInterrupted([&] { return send(fdOf(s), data, length, MSG_NOSIGNAL); }, error);
}

int64_t socketReceive(SocketHandle s, void* data, size_t length, uint32_t& error) {
  return retryInterrupted([&] { return recv(fdOf(s), data, length, 0); }, error);
}

// Each slice is one poll whose outcome goes back to waitInSlices, which is given the stop flag and
// the limit. On failure events can be set together with error.
SocketWaitOutcome socketWait(SocketHandle s, uint32_t mask, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                             uint32_t& events, uint32_t& error, bool patient) {
  events = 0;
  error = 0;
  pollfd p{};
  p.fd = fdOf(s);
  // A wait for the close alone also wakes on incoming data, and events then holds
  // SOCKET_EVENT_READ, so callers have to look at events and not assume what they asked for.
  if (mask & (SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE)) p.events |= POLLIN | POLLRDHUP;
  if (mask & (SOCKET_EVENT_WRITE | SOCKET_EVENT_CONNECT)) p.events |= POLLOUT;
  return waitInSlices(
      [&](uint32_t sliceMs) -> SocketWaitOutcome {
        p.revents = 0;
        const int rc = poll(&p, 1, int(sliceMs));
        if (rc < 0 && errno != EINTR) {
          error = uint32_t(errno);
          return SOCKET_WAIT_FAILED;
        }
        // A signal during poll ends up here too and counts as a slice in which nothing happened.
        if (rc <= 0 || !p.revents) return SOCKET_WAIT_TIMED_OUT;
        if (p.revents & POLLNVAL) {
          error = EBADF;
          return SOCKET_WAIT_FAILED;
        }
        uint32_t arrived = 0;
        if (p.revents & POLLIN) arrived |= SOCKET_EVENT_READ;
        if (p.revents & (POLLHUP | POLLRDHUP)) arrived |= SOCKET_EVENT_CLOSE;
        // Writability is how a finished connect shows, so the connect event is added only for a
        // caller that asked for it.
        if (p.revents & POLLOUT) arrived |= SOCKET_EVENT_WRITE | (mask & SOCKET_EVENT_CONNECT);
        if (p.revents & (POLLERR | POLLHUP)) {
          // A failed connect or a reset shows here; the socket holds the reason.
          const uint32_t pending = pendingSocketError(s);
          // A hang-up with no stored error is an ordinary close unless a connect was awaited and
          // the socket is not writable. For a refused connect with POLLOUT, POLLERR and POLLHUP
          // set, pending is ECONNREFUSED, so the wait fails although the socket looks writable.
          if (pending != 0 || ((mask & SOCKET_EVENT_CONNECT) && !(p.revents & POLLOUT))) {
            events = arrived ? arrived : SOCKET_EVENT_CLOSE;
            error = pending ? pending : uint32_t(ENOTCONN);
            return SOCKET_WAIT_FAILED;
          }
        }
        events = arrived;
        return SOCKET_WAIT_READY;
      },
      stop, limitMs, patient ? kStopPollMs : 0);
}

SocketWaitOutcome socketWaitConnect(const SocketHandle* sockets, int count, const std::atomic<uint32_t>& stop,
                                    uint32_t limitMs, int& which, uint32_t& error) {
  which = -1;
  error = 0;
  std::vector<pollfd> polled(size_t(count > 0 ? count : 0));
  // The order matches the caller's array, so an index into polled can be handed back as which.
  for (int i = 0; i < count; ++i) polled[size_t(i)] = pollfd{fdOf(sockets[i]), POLLOUT, 0};
  return waitInSlices(
      [&](uint32_t sliceMs) -> SocketWaitOutcome {
        for (pollfd& p : polled) p.revents = 0;
        const int rc = poll(polled.data(), nfds_t(polled.size()), int(sliceMs));
        if (rc < 0 && errno != EINTR) {
          error = uint32_t(errno);
          return SOCKET_WAIT_FAILED;
        }
        if (rc <= 0) return SOCKET_WAIT_TIMED_OUT;
        // When several sockets have news, the lowest index wins. A failure ends the wait for that
        // socket alone: which names it, and the others are left as they are.
        for (int i = 0; i < count; ++i) {
          const short revents = polled[size_t(i)].revents;
          if (!revents) continue;
          which = i;
          if (revents & POLLNVAL) {
            error = EBADF;
            return SOCKET_WAIT_FAILED;
          }
          // A connect that failed shows as an error or a hang-up; the socket holds the reason.
          const uint32_t pending = pendingSocketError(sockets[i]);
          if (pending != 0 || (revents & (POLLERR | POLLHUP))) {
            error = pending ? pending : uint32_t(ENOTCONN);
            return SOCKET_WAIT_FAILED;
          }
          if (revents & POLLOUT) return SOCKET_WAIT_READY;
        }
        // The loop may have set which for a socket whose events settled nothing, so it is reset
        // before the slice is reported as empty.
        which = -1;
        return SOCKET_WAIT_TIMED_OUT;
      },
      stop, limitMs);
}

HostResolver makeHostResolver(const char* host, uint32_t& error) {
  error = 0;
  // The resolver holds its own copy of the name, so it stays valid on the lookup thread after the
  // caller's text is gone. host must not be null.
  return [name = std::string(host)](std::vector<SocketAddress>& addresses) { return resolveAll(name, addresses); };
}

SocketHandle socketListen(const SocketAddress& address, uint16_t port, uint16_t& boundPort, uint32_t& error) {
  const int fd = socket(systemFamily(address.family), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = uint32_t(errno);
    return kInvalidSocket;
  }
  const int on = 1;
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 listener from taking IPv4 connections as well, so an IPv4 listener can use the
  // same port number.
  if (address.family == ADDRESS_IPV6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  socklen_t length = 0;
  sockaddr_storage a = makeAddress(address, port, length);
  // With port 0 the system picks one at bind; getsockname then overwrites a with the real address,
  // from which boundPort is read. On failure boundPort stays untouched.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    // Read before close, which may change errno.
    error = uint32_t(errno);
    close(fd);
    return kInvalidSocket;
  }
  boundPort = portOf(a);
  error = 0;
  return SocketHandle(fd);
}

SocketHandle socketAccept(SocketHandle listener, uint32_t& error) {
  for (;;) {
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so
    // socketSetNonBlocking has to be called for it where that is wanted.
    const int fd = accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      error = 0;
      return SocketHandle(fd);
    }
    if (errno == EINTR) continue;
    error = uint32_t(errno);
    return kInvalidSocket;
  }
}
