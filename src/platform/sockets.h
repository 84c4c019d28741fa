// TCP sockets over IPv4 and IPv6 for the transport: start and stop of the socket layer,
// sockets, non-blocking connect, the one wait for readiness (which looks at a stop flag
// between short slices) and the wait for the first of several connects, send, receive,
// close, the last error with named codes, and a host lookup of every address of a name on a
// thread of its own that can be abandoned.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// A socket handle (a SOCKET on Windows, a file descriptor on Linux).
using SocketHandle = uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle(0);

// The two address families.
enum AddressFamily : uint8_t {
  ADDRESS_IPV4 = 4,
  ADDRESS_IPV6 = 6,
};

// An IPv4 or IPv6 address, its bytes in network order: IPv4 in bytes[0..3] (bytes[0] is the
// first number), IPv6 in all sixteen.
struct SocketAddress {
  uint8_t family;  // ADDRESS_IPV4 or ADDRESS_IPV6
  uint8_t bytes[16];
};

constexpr SocketAddress ipv4Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return SocketAddress{ADDRESS_IPV4, {a, b, c, d}};
}
constexpr SocketAddress kIpv6Loopback{ADDRESS_IPV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

// Error codes as the system reports them (WSAGetLastError on Windows, errno on Linux;
// resolver failures on Linux are kResolverErrorBase + the resolver's code made positive).
// The ones the transport tells apart, named:
extern const uint32_t kSocketWouldBlock;         // WSAEWOULDBLOCK / EWOULDBLOCK
extern const uint32_t kSocketTimedOut;           // WSAETIMEDOUT / ETIMEDOUT
extern const uint32_t kSocketConnectionRefused;  // WSAECONNREFUSED / ECONNREFUSED
extern const uint32_t kSocketCancelled;          // WSAECANCELLED / ECANCELED
extern const uint32_t kSocketHostNotFound;       // WSAHOST_NOT_FOUND / EAI_NONAME
extern const uint32_t kSocketTryAgain;           // WSATRY_AGAIN / EAI_AGAIN

// Starts the socket layer for a run on the calling thread (WSAStartup 2.2 on Windows; on
// Linux the thread's SIGPIPE is blocked until the matching socketsStop, so no write to a
// socket whose peer has gone ends the process). 1 on success; 0 with error set.
int socketsStart(uint32_t& error);
// Stops it again (WSACleanup). 1 on success; 0 with error set.
int socketsStop(uint32_t& error);

// The last socket error of this thread.
uint32_t socketLastError();

// A TCP socket of the family (AF_INET or AF_INET6, SOCK_STREAM, protocol 0), blocking, that
// sends small writes at once (TCP_NODELAY: a request written right after a TLS handshake
// message must not wait for the peer's delayed acknowledgement). kInvalidSocket with error set.
SocketHandle socketCreateTcp(uint8_t family, uint32_t& error);
// 1 on success; 0 with error set. The handle is gone in both cases.
int socketClose(SocketHandle s, uint32_t& error);
// Ends sending (how 1), receiving (0) or both (2). 1 on success; 0 with error set.
int socketShutdown(SocketHandle s, int how, uint32_t& error);
// Makes the socket non-blocking. 1 on success; 0 with error set.
int socketSetNonBlocking(SocketHandle s, uint32_t& error);

enum SocketConnectOutcome : int {
  SOCKET_CONNECT_FAILED = 0,   // error set
  SOCKET_CONNECT_DONE = 1,     // connected at once
  SOCKET_CONNECT_PENDING = 2,  // in progress; wait for SOCKET_EVENT_CONNECT
};
// Connects to the address and port (host byte order); the socket is of the address's family.
// On a non-blocking socket a connect that cannot finish at once is PENDING (the system's
// would-block or in-progress code).
SocketConnectOutcome socketConnect(SocketHandle s, const SocketAddress& address, uint16_t port, uint32_t& error);

// Sends from data; the count sent (>= 0), or -1 with error set (kSocketWouldBlock when a
// non-blocking socket cannot take anything now). Never raises SIGPIPE.
int64_t socketSend(SocketHandle s, const void* data, size_t length, uint32_t& error);
// Receives into data; the count received (0 = the peer closed), or -1 with error set.
int64_t socketReceive(SocketHandle s, void* data, size_t length, uint32_t& error);

// The events a wait asks for and reports (the same bits as FD_READ, FD_WRITE, FD_CONNECT,
// FD_CLOSE of Windows Sockets).
enum SocketEvent : uint32_t {
  SOCKET_EVENT_READ = 0x01,
  SOCKET_EVENT_WRITE = 0x02,
  SOCKET_EVENT_CONNECT = 0x10,
  SOCKET_EVENT_CLOSE = 0x20,
};

enum SocketWaitOutcome : int {
  SOCKET_WAIT_READY = 0,
  SOCKET_WAIT_TIMED_OUT = 1,
  SOCKET_WAIT_STOPPED = 2,
  SOCKET_WAIT_FAILED = 3,
};
// Interval between two looks at the stop flag in every wait of this layer.
constexpr uint32_t kStopPollMs = 100;

// Waits until the socket is ready for one of the events of mask, and returns as soon as it
// is. Looks at stop (non-zero = give up) before it starts and at least every kStopPollMs;
// gives up with TIMED_OUT after limitMs. READY sets events to what arrived (CONNECT and
// WRITE for a writable socket, READ for data, CLOSE when the peer has closed). FAILED sets
// error: the pending connect's error, an error reported on the socket, or the wait's own.
// patient (a wait for what cannot be there yet, such as the answer to a request just sent)
// skips the first look that would not wait.
SocketWaitOutcome socketWait(SocketHandle s, uint32_t mask, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                             uint32_t& events, uint32_t& error, bool patient = false);

// Waits for the first of count pending connects (non-blocking sockets whose socketConnect
// was PENDING) to finish, looking at stop before it starts and at least every kStopPollMs,
// giving up with TIMED_OUT after limitMs. READY: sockets[which] is connected. FAILED with
// which >= 0: the connect of sockets[which] failed with error (the others go on); with
// which = -1: the wait itself failed with error.
SocketWaitOutcome socketWaitConnect(const SocketHandle* sockets, int count, const std::atomic<uint32_t>& stop,
                                    uint32_t limitMs, int& which, uint32_t& error);

// Looks up the addresses of host (IPv4 and IPv6, in the resolver's order, each once, at most
// capacity of them) on a thread of its own and waits for them, looking at stop at least
// every kStopPollMs and giving up after limitMs. A lookup that is given up is abandoned: its
// thread finishes on its own and touches nothing of the caller's. READY sets addresses and
// count (at least 1); FAILED sets error (kSocketHostNotFound, kSocketTryAgain, ...).
SocketWaitOutcome lookupHost(const char* host, const std::atomic<uint32_t>& stop, uint32_t limitMs,
                             SocketAddress* addresses, int capacity, int& count, uint32_t& error);

// A listening socket on address, port (0 = any free port; the bound one is put in boundPort),
// for local servers in tests and tools. An IPv6 listener takes IPv6 only. kInvalidSocket
// with error set.
SocketHandle socketListen(const SocketAddress& address, uint16_t port, uint16_t& boundPort, uint32_t& error);
// Accepts one connection (blocking); the new socket is blocking. kInvalidSocket with error set.
SocketHandle socketAccept(SocketHandle listener, uint32_t& error);
