// TCP sockets on Windows over IPv4 and IPv6: Winsock 2 with select() for the waits and
// GetAddrInfoW() on a detached thread for host lookups. Error codes are WSAGetLastError() values.
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/socket_common.h"
#include "platform/system_address.h"
#include "platform/win32/wide_text.h"

// Puts Winsock behind the program's own socket calls: results come back as values or outcomes,
// with the code in the error argument. socketsStart has to succeed before the rest is used, as
// Winsock answers nothing useful until then. On a non-blocking socket socketConnect usually
// returns pending, and socketWait or socketWaitConnect then finds out how the connect ended. Both
// waits hand waitInSlices a function that runs one select for one slice of the time, and
// pendingSocketError supplies the reason for a failed connect.
const uint32_t kSocketWouldBlock = WSAEWOULDBLOCK;
const uint32_t kSocketTimedOut = WSAETIMEDOUT;
const uint32_t kSocketConnectionRefused = WSAECONNREFUSED;
const uint32_t kSocketCancelled = WSAECANCELLED;
const uint32_t kSocketHostNotFound = WSAHOST_NOT_FOUND;
const uint32_t kSocketTryAgain = WSATRY_AGAIN;
// Has the same value as kSocketTryAgain, so comparing codes cannot tell the two apart.
const uint32_t kLookupThreadError = WSATRY_AGAIN;

namespace {

SOCKET rawOf(SocketHandle s) { return static_cast<SOCKET>(s); }

// Returns the socket's stored error, 0 for none. If getsockopt itself fails, its error is returned
// instead, so a nonzero result may be either. Reading SO_ERROR also resets it, so the value has to
// be kept from the first read.
uint32_t pendingSocketError(SocketHandle s) {
  int value = 0;
  int length = sizeof value;
  if (getsockopt(rawOf(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length) != 0)
    return uint32_t(WSAGetLastError());
  return uint32_t(value);
}

// GetAddrInfoW for every IPv4 and IPv6 address of host; 0, or the error.
uint32_t resolveAll(const std::wstring& host, std::vector<SocketAddress>& addresses) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const int rc = GetAddrInfoW(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return uint32_t(rc);
  for (ADDRINFOW* i = found; i; i = i->ai_next) {
    if (!i->ai_addr) continue;
    SocketAddress a;
    if (addressOf(i->ai_family, i->ai_addr, a)) addAddressOnce(addresses, a);
  }
  if (found) FreeAddrInfoW(found);
  // A lookup that succeeds without one usable address counts as host not found, so 0 means the
  // list holds at least one.
  return addresses.empty() ? uint32_t(WSAHOST_NOT_FOUND) : 0;
}

// The count a send or recv returned, or -1 with error set.
int64_t countOrError(int n, uint32_t& error) {
  // Only SOCKET_ERROR becomes -1. A count of 0 passes through with error 0, which for a receive is
  // how an orderly close shows.
  if (n == SOCKET_ERROR) {
    error = uint32_t(WSAGetLastError());
    return -1;
  }
  error = 0;
  return n;
}

// Splits the time so that tv_usec stays below one million: 1250 ms gives 1 second and 250000
// microseconds.
timeval sliceTime(uint32_t ms) {
  timeval t;
  t.tv_sec = long(ms / 1000);
  t.tv_usec = long(ms % 1000) * 1000;
  return t;
}

}  // namespace

int socketsStart(uint32_t& error) {
  WSADATA data;
  // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on when startup
  // has failed.
  const int rc = WSAStartup(MAKEWORD(2, 2), &data);
  error = uint32_t(rc);
  return rc == 0 ? 1 : 0;
}

int socketsStop(uint32_t& error) { return callResult(WSACleanup() == 0, error); }

uint32_t socketLastError() { return uint32_t(WSAGetLastError()); }

SocketHandle socketCreateTcp(uint8_t family, uint32_t& error) {
  const SOCKET s = socket(systemFamily(family), SOCK_STREAM, 0);
  if (s != INVALID_SOCKET) {
    const BOOL on = TRUE;
    // Lets small writes go out without waiting for earlier ones to be acknowledged. The result is
    // not looked at, so a socket that refuses the option is still returned.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  return handleResult(s != INVALID_SOCKET, SocketHandle(s), error);
}

int socketClose(SocketHandle s, uint32_t& error) { return callResult(closesocket(rawOf(s)) == 0, error); }

int socketShutdown(SocketHandle s, int how, uint32_t& error) {
  // 0 ends receiving, 1 ends sending, and any other value ends both.
  const int mode = how == 0 ? SD_RECEIVE : how == 1 ? SD_SEND : SD_BOTH;
  return callResult(shutdown(rawOf(s), mode) == 0, error);
}

int socketSetNonBlocking(SocketHandle s, uint32_t& error) {
  u_long on = 1;
  return callResult(ioctlsocket(rawOf(s), FIONBIO, &on) == 0, error);
}

SocketConnectOutcome socketConnect(SocketHandle s, const SocketAddress& address, uint16_t port, uint32_t& error) {
  int length = 0;
  const sockaddr_storage a = makeAddress(address, port, length);
  if (connect(rawOf(s), reinterpret_cast<const sockaddr*>(&a), length) == 0) {
    error = 0;
    return SOCKET_CONNECT_DONE;
  }
  error = uint32_t(WSAGetLastError());
  // A pending connect leaves WSAEWOULDBLOCK in error too, so callers must go by the outcome and
  // not by a nonzero error.
  if (error == WSAEWOULDBLOCK) return SOCKET_CONNECT_PENDING;
  return SOCKET_CONNECT_FAILED;
}

int64_t socketSend(SocketHandle s, const void* data, size_t length, uint32_t& error) {
  // Winsock takes an int length, so a larger one is cut to INT_MAX: 3000000000 bytes are offered
  // as 2147483647. The count may be smaller than length, and the caller sends the rest.
  return countOrError(send(rawOf(s), static_cast<const char*>(data), int(std::min<size_t>(length, INT_MAX)), 0), error);
}

int64_t socketReceive(SocketHandle s, void* data, size_t length, uint32_t& error) {
  return countOrError(recv(rawOf(s), static_cast<char*>(data), int(std::min<size_t>(length, INT_MAX)), 0), error);
}

// A socket stands in two sets of one select only as writable and failed for a connect.
// Wine 8's server dies when a select that runs out of time holds one socket in two sets and
// a close or reset arrives between its looks at the two: the read set's entry is marked but
// the select not ended. Writable never comes from the look at the failed set, so a connect's
// wait is safe; a read never shares its select with another set.
SocketWaitOutcome socketWait(SocketHandle s, uint32_t mask, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                             uint32_t& events, uint32_t& error, bool patient) {
  events = 0;
  error = 0;
  // A close shows as readable, so it shares the read set; a finished connect shows as writable, so
  // it shares the write set.
  const bool wantRead = mask & (SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE);
  const bool wantWrite = mask & (SOCKET_EVENT_WRITE | SOCKET_EVENT_CONNECT);
  const bool wantConnect = mask & SOCKET_EVENT_CONNECT;
  return waitInSlices(
      [&](uint32_t sliceMs) -> SocketWaitOutcome {
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        if (wantRead) FD_SET(rawOf(s), &readSet);
        if (wantWrite) FD_SET(rawOf(s), &writeSet);
        if (wantConnect) FD_SET(rawOf(s), &exceptSet);  // a failed connect shows here
        timeval t = sliceTime(sliceMs);
        // Winsock ignores the first argument. Sets that are not wanted go in as null, because it
        // rejects a set without sockets.
        const int rc = select(0, wantRead ? &readSet : nullptr, wantWrite ? &writeSet : nullptr,
                              wantConnect ? &exceptSet : nullptr, &t);
        if (rc == SOCKET_ERROR) {
          error = uint32_t(WSAGetLastError());
          return SOCKET_WAIT_FAILED;
        }
        if (rc <= 0) return SOCKET_WAIT_TIMED_OUT;
        if (wantConnect && FD_ISSET(rawOf(s), &exceptSet)) {
          const uint32_t pending = pendingSocketError(s);
          events = SOCKET_EVENT_CONNECT;
          // The fallback keeps a failed connect from being reported with error 0.
          error = pending ? pending : uint32_t(WSAECONNREFUSED);
          return SOCKET_WAIT_FAILED;
        }
        uint32_t arrived = 0;
        // A mask of only SOCKET_EVENT_CONNECT yields both WRITE and CONNECT once connected; a mask
        // of only WRITE yields WRITE.
        if (wantWrite && FD_ISSET(rawOf(s), &writeSet)) arrived |= SOCKET_EVENT_WRITE | (mask & SOCKET_EVENT_CONNECT);
        if (wantRead && FD_ISSET(rawOf(s), &readSet)) {
          if (mask & SOCKET_EVENT_CLOSE) {
            // Readable means data, an orderly close or a reset; a peek tells them apart.
            char byte;
            // MSG_PEEK leaves the byte queued for the next socketReceive.
            const int n = recv(rawOf(s), &byte, 1, MSG_PEEK);
            if (n > 0) {
              arrived |= SOCKET_EVENT_READ;
            } else if (n == 0) {
              arrived |= SOCKET_EVENT_CLOSE;
            } else {
              const uint32_t code = uint32_t(WSAGetLastError());
              // Would-block means there is nothing to read after all, so no event is added; any
              // other code ends the wait as a close with that error.
              if (code != WSAEWOULDBLOCK) {
                events = arrived | SOCKET_EVENT_CLOSE;
                error = code;
                return SOCKET_WAIT_FAILED;
              }
            }
          } else {
            // Without CLOSE in the mask no peek is made, so READ may also stand for a close or
            // reset that the next receive will show.
            arrived |= SOCKET_EVENT_READ;
          }
        }
        if (!arrived) return SOCKET_WAIT_TIMED_OUT;
        events = arrived;
        return SOCKET_WAIT_READY;
      },
      stop, limitMs, patient ? kStopPollMs : 0);
}

SocketWaitOutcome socketWaitConnect(const SocketHandle* sockets, int count, const std::atomic<uint32_t>& stop,
                                    uint32_t limitMs, int& which, uint32_t& error) {
  // Stays -1 unless one socket decides the outcome, which sets a failure of select itself apart
  // from a failed connect.
  which = -1;
  error = 0;
  return waitInSlices(
      [&](uint32_t sliceMs) -> SocketWaitOutcome {
        fd_set writeSet, exceptSet;
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        // A Winsock fd_set is a list of at most FD_SETSIZE sockets, so entries past that are not
        // watched. The scan below needs the same bound.
        for (int i = 0; i < count && i < FD_SETSIZE; ++i) {
          FD_SET(rawOf(sockets[i]), &writeSet);
          FD_SET(rawOf(sockets[i]), &exceptSet);  // a failed connect shows here
        }
        timeval t = sliceTime(sliceMs);
        const int rc = select(0, nullptr, &writeSet, &exceptSet, &t);
        if (rc == SOCKET_ERROR) {
          error = uint32_t(WSAGetLastError());
          return SOCKET_WAIT_FAILED;
        }
        if (rc <= 0) return SOCKET_WAIT_TIMED_OUT;
        // The first decided socket in array order wins. If socket 0 failed and socket 2 connected,
        // the result is a failure with which 0, and socket 2 is not reported by this call.
        for (int i = 0; i < count && i < FD_SETSIZE; ++i) {
          if (FD_ISSET(rawOf(sockets[i]), &exceptSet)) {
            which = i;
            const uint32_t pending = pendingSocketError(sockets[i]);
            error = pending ? pending : uint32_t(WSAECONNREFUSED);
            return SOCKET_WAIT_FAILED;
          }
          if (FD_ISSET(rawOf(sockets[i]), &writeSet)) {
            which = i;
            return SOCKET_WAIT_READY;
          }
        }
        return SOCKET_WAIT_TIMED_OUT;
      },
      stop, limitMs);
}

HostResolver makeHostResolver(const char* host, uint32_t& error) {
  std::wstring wide;
  if (!toWide(host, wide)) {
    // A name that does not convert gives a default-constructed resolver, so error must be checked
    // before calling it.
    error = WSAHOST_NOT_FOUND;
    return HostResolver();
  }
  error = 0;
  // The resolver owns its copy of the name, so it can outlive host and run on another thread. The
  // lookup happens when it is called, not here.
  return [wide = std::move(wide)](std::vector<SocketAddress>& addresses) { return resolveAll(wide, addresses); };
}

SocketHandle socketListen(const SocketAddress& address, uint16_t port, uint16_t& boundPort, uint32_t& error) {
  const SOCKET s = socket(systemFamily(address.family), SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    error = uint32_t(WSAGetLastError());
    return kInvalidSocket;
  }
  if (address.family == ADDRESS_IPV6) {
    const DWORD on = 1;
    // Keeps the IPv6 listener off IPv4 traffic; the option has to be set before bind.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  int length = 0;
  sockaddr_storage a = makeAddress(address, port, length);
  // getsockname overwrites the address with the bound one, so with port 0 boundPort receives the
  // port the system chose.
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), length) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    // Read before closesocket, which may replace the last error. boundPort is left untouched on
    // failure.
    error = uint32_t(WSAGetLastError());
    closesocket(s);
    return kInvalidSocket;
  }
  boundPort = portOf(a);
  error = 0;
  return SocketHandle(s);
}

SocketHandle socketAccept(SocketHandle listener, uint32_t& error) {
  const SOCKET s = accept(rawOf(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    error = uint32_t(WSAGetLastError());
    return kInvalidSocket;
  }
  // An accepted socket takes the listener's mode; make it blocking as documented.
  u_long off = 0;
  ioctlsocket(s, FIONBIO, &off);
  error = 0;
  return SocketHandle(s);
}
