// TCP sockets on Windows: Winsock 2 with select() for the waits and GetAddrInfoW() on a
// detached thread for host lookups. Error codes are WSAGetLastError() values.
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/win32/wide_text.h"

const uint32_t kSocketWouldBlock = WSAEWOULDBLOCK;
const uint32_t kSocketTimedOut = WSAETIMEDOUT;
const uint32_t kSocketConnectionRefused = WSAECONNREFUSED;
const uint32_t kSocketCancelled = WSAECANCELLED;
const uint32_t kSocketHostNotFound = WSAHOST_NOT_FOUND;
const uint32_t kSocketTryAgain = WSATRY_AGAIN;

namespace {

SOCKET rawOf(SocketHandle s) { return static_cast<SOCKET>(s); }

uint32_t pendingSocketError(SocketHandle s) {
  int value = 0;
  int length = sizeof value;
  if (getsockopt(rawOf(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length) != 0)
    return uint32_t(WSAGetLastError());
  return uint32_t(value);
}

sockaddr_in makeAddress(const Ipv4Address& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  memcpy(&a.sin_addr, address.bytes, 4);
  return a;
}

// What a lookup thread and its caller share. The thread holds its own reference, so a
// caller that gave up may go away while the thread still runs.
struct LookupState {
  std::mutex mutex;
  std::condition_variable doneSignal;
  bool done = false;
  uint32_t error = 0;
  Ipv4Address address{};
  std::wstring host;
};

void runLookup(std::shared_ptr<LookupState> state) {
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const int rc = GetAddrInfoW(state->host.c_str(), nullptr, &hints, &found);
  uint32_t error = rc != 0 ? uint32_t(rc) : uint32_t(WSAHOST_NOT_FOUND);
  Ipv4Address address{};
  if (rc == 0) {
    for (ADDRINFOW* i = found; i; i = i->ai_next) {
      if (i->ai_family == AF_INET && i->ai_addr) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ai_addr);
        memcpy(address.bytes, &in->sin_addr, 4);
        error = 0;
        break;
      }
    }
  }
  if (found) FreeAddrInfoW(found);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->done = true;
  state->error = error;
  state->address = address;
  state->doneSignal.notify_all();
}

timeval sliceTime(uint32_t ms) {
  timeval t;
  t.tv_sec = long(ms / 1000);
  t.tv_usec = long(ms % 1000) * 1000;
  return t;
}

}  // namespace

int socketsStart(uint32_t& error) {
  WSADATA data;
  const int rc = WSAStartup(MAKEWORD(2, 2), &data);
  error = uint32_t(rc);
  return rc == 0 ? 1 : 0;
}

int socketsStop(uint32_t& error) {
  if (WSACleanup() != 0) {
    error = uint32_t(WSAGetLastError());
    return 0;
  }
  error = 0;
  return 1;
}

uint32_t socketLastError() { return uint32_t(WSAGetLastError()); }

SocketHandle socketCreateTcp(uint32_t& error) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    error = uint32_t(WSAGetLastError());
    return kInvalidSocket;
  }
  error = 0;
  return SocketHandle(s);
}

int socketClose(SocketHandle s, uint32_t& error) {
  if (closesocket(rawOf(s)) != 0) {
    error = uint32_t(WSAGetLastError());
    return 0;
  }
  error = 0;
  return 1;
}

int socketShutdown(SocketHandle s, int how, uint32_t& error) {
  const int mode = how == 0 ? SD_RECEIVE : how == 1 ? SD_SEND : SD_BOTH;
  if (shutdown(rawOf(s), mode) != 0) {
    error = uint32_t(WSAGetLastError());
    return 0;
  }
  error = 0;
  return 1;
}

int socketSetNonBlocking(SocketHandle s, uint32_t& error) {
  u_long on = 1;
  if (ioctlsocket(rawOf(s), FIONBIO, &on) != 0) {
    error = uint32_t(WSAGetLastError());
    return 0;
  }
  error = 0;
  return 1;
}

SocketConnectOutcome socketConnect(SocketHandle s, const Ipv4Address& address, uint16_t port, uint32_t& error) {
  const sockaddr_in a = makeAddress(address, port);
  if (connect(rawOf(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    error = 0;
    return SOCKET_CONNECT_DONE;
  }
  error = uint32_t(WSAGetLastError());
  if (error == WSAEWOULDBLOCK) return SOCKET_CONNECT_PENDING;
  return SOCKET_CONNECT_FAILED;
}

int64_t socketSend(SocketHandle s, const void* data, size_t length, uint32_t& error) {
  const int n = send(rawOf(s), static_cast<const char*>(data), int(std::min<size_t>(length, INT_MAX)), 0);
  if (n == SOCKET_ERROR) {
    error = uint32_t(WSAGetLastError());
    return -1;
  }
  error = 0;
  return n;
}

int64_t socketReceive(SocketHandle s, void* data, size_t length, uint32_t& error) {
  const int n = recv(rawOf(s), static_cast<char*>(data), int(std::min<size_t>(length, INT_MAX)), 0);
  if (n == SOCKET_ERROR) {
    error = uint32_t(WSAGetLastError());
    return -1;
  }
  error = 0;
  return n;
}

SocketWaitOutcome socketWait(SocketHandle s, uint32_t mask, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                             uint32_t& events, uint32_t& error) {
  events = 0;
  error = 0;
  const bool wantRead = mask & (SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE);
  const bool wantWrite = mask & (SOCKET_EVENT_WRITE | SOCKET_EVENT_CONNECT);
  const bool wantConnect = mask & SOCKET_EVENT_CONNECT;
  const uint64_t start = tickMs();
  uint32_t slice = 0;  // the first look does not wait, so a ready socket wins over a stop
  for (;;) {
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (wantRead) FD_SET(rawOf(s), &readSet);
    if (wantWrite) FD_SET(rawOf(s), &writeSet);
    if (wantConnect) FD_SET(rawOf(s), &exceptSet);  // a failed connect shows here
    timeval t = sliceTime(slice);
    const int rc = select(0, wantRead ? &readSet : nullptr, wantWrite ? &writeSet : nullptr,
                          wantConnect ? &exceptSet : nullptr, &t);
    if (rc == SOCKET_ERROR) {
      error = uint32_t(WSAGetLastError());
      return SOCKET_WAIT_FAILED;
    }
    if (rc > 0) {
      if (wantConnect && FD_ISSET(rawOf(s), &exceptSet)) {
        const uint32_t pending = pendingSocketError(s);
        events = SOCKET_EVENT_CONNECT;
        error = pending ? pending : uint32_t(WSAECONNREFUSED);
        return SOCKET_WAIT_FAILED;
      }
      uint32_t arrived = 0;
      if (wantWrite && FD_ISSET(rawOf(s), &writeSet)) arrived |= SOCKET_EVENT_WRITE | (mask & SOCKET_EVENT_CONNECT);
      if (wantRead && FD_ISSET(rawOf(s), &readSet)) {
        if (mask & SOCKET_EVENT_CLOSE) {
          // Readable means data, an orderly close or a reset; a peek tells them apart.
          char byte;
          const int n = recv(rawOf(s), &byte, 1, MSG_PEEK);
          if (n > 0) {
            arrived |= SOCKET_EVENT_READ;
          } else if (n == 0) {
            arrived |= SOCKET_EVENT_CLOSE;
          } else {
            const uint32_t code = uint32_t(WSAGetLastError());
            if (code != WSAEWOULDBLOCK) {
              events = arrived | SOCKET_EVENT_CLOSE;
              error = code;
              return SOCKET_WAIT_FAILED;
            }
          }
        } else {
          arrived |= SOCKET_EVENT_READ;
        }
      }
      if (arrived) {
        events = arrived;
        return SOCKET_WAIT_READY;
      }
    }
    if (stop.load()) return SOCKET_WAIT_STOPPED;
    const uint64_t elapsed = tickMs() - start;
    if (elapsed >= limitMs) return SOCKET_WAIT_TIMED_OUT;
    slice = uint32_t(std::min<uint64_t>(kStopPollMs, limitMs - elapsed));
  }
}

SocketWaitOutcome lookupHostIpv4(const char* host, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                                 Ipv4Address& address, uint32_t& error) {
  error = 0;
  if (!host) {
    error = kSocketHostNotFound;
    return SOCKET_WAIT_FAILED;
  }
  auto state = std::make_shared<LookupState>();
  if (!toWide(host, state->host)) {
    error = WSAHOST_NOT_FOUND;
    return SOCKET_WAIT_FAILED;
  }
  try {
    std::thread(runLookup, state).detach();
  } catch (...) {
    error = WSATRY_AGAIN;
    return SOCKET_WAIT_FAILED;
  }
  const uint64_t start = tickMs();
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    if (state->done) {
      error = state->error;
      if (error != 0) return SOCKET_WAIT_FAILED;
      address = state->address;
      return SOCKET_WAIT_READY;
    }
    if (stop.load()) return SOCKET_WAIT_STOPPED;
    const uint64_t elapsed = tickMs() - start;
    if (elapsed >= limitMs) return SOCKET_WAIT_TIMED_OUT;
    const uint64_t slice = std::min<uint64_t>(kStopPollMs, limitMs - elapsed);
    state->doneSignal.wait_for(lock, std::chrono::milliseconds(slice));
  }
}

SocketHandle socketListen(const Ipv4Address& address, uint16_t port, uint16_t& boundPort, uint32_t& error) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    error = uint32_t(WSAGetLastError());
    return kInvalidSocket;
  }
  sockaddr_in a = makeAddress(address, port);
  int length = sizeof a;
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    error = uint32_t(WSAGetLastError());
    closesocket(s);
    return kInvalidSocket;
  }
  boundPort = ntohs(a.sin_port);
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
