// The worker's Connection: opening (socket, name resolution with the DNS0 / DNS1 tables,
// connect under the transport's time limit), reuse between entries of the same host, and
// closing at the end of an attempt or of the run.
#include "net/connection.h"

#include <atomic>
#include <cstring>

#include "config/profile.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "front/front.h"
#include "net/proxy_tunnel.h"
#include "net/timed_io.h"
#include "net/tls_api.h"
#include "net/tls_session.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

uint32_t netTimeoutMs = kNetTimeoutMs;

namespace {

bool isHttps(const char* scheme) { return scheme && compareNoCase(scheme, "https") == 0; }

const char* connectionWord(const Connection& conn) { return conn.connected ? "connection" : "local socket"; }

// Reads one unsigned decimal number as a 16-bit value would hold it; advances p.
bool scanNumber(const char*& p, uint32_t& value) {
  if (*p < '0' || *p > '9') return false;
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = (v * 10 + uint32_t(*p++ - '0')) & 0xFFFF;
  value = v;
  return true;
}

// "a.b.c.d" (blanks before each number allowed, anything after the fourth ignored), each
// number taken modulo 256. A text that does not scan, or a first byte of 0, is no address.
bool parseTableAddress(const char* text, Ipv4Address& out) {
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t value;
    if (!scanNumber(p, value)) return false;
    out.bytes[i] = uint8_t(value % 256);
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  return out.bytes[0] != 0;
}

// The address that section ("DNS0" or "DNS1") of the settings file in use gives for host.
bool tableAddress(const char* section, const char* host, Ipv4Address& out) {
  if (!host || !*host) return false;
  char value[32] = "";
  const ProfileItem item{section, host, "", value, fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr,
                         PROFILE_STRING | sizeof value};
  readProfileItem(item);
  value[sizeof value - 1] = '\0';
  return parseTableAddress(value, out);
}

// Finds the IPv4 address of host: DNS0, else the system's lookup, else (after a lookup
// failure other than a time-out) DNS1. 0 with result set, or unset after a stop.
int resolveHost(const char* host, Ipv4Address& address, int32_t& result) {
  if (tableAddress("DNS0", host, address)) {
    writeLog(kLogProgress, "Get host address %d.%d.%d.%d by %s with DNS0.", address.bytes[0], address.bytes[1],
             address.bytes[2], address.bytes[3], host);
    return 1;
  }
  uint32_t error = 0;
  const SocketWaitOutcome looked = lookupHostIpv4(host, runState.stopRequested, netTimeoutMs, address, error);
  if (looked == SOCKET_WAIT_READY) {
    writeLog(kLogProgress, "Get host address %d.%d.%d.%d by %s.", address.bytes[0], address.bytes[1],
             address.bytes[2], address.bytes[3], host);
    return 1;
  }
  // A lookup that timed out is abandoned; its thread finishes on its own.
  const WaitStall stall = stallOf(looked, error);
  if (stall == STALL_STOPPED) return 0;
  if (stall != STALL_FAILED) {
    result = Timeout;
    writeLog(kLogError, "Timeout for get host address from %s !", host);
    if (stall == STALL_TIMED_OUT) frontTimeoutNotice();
    return 0;
  }
  writeLog(kLogApiError, "API WSAAsyncGetHostByName(%s) failed(%d/%08X/%s) !", host, 0, error,
           ErrorText(error).text());
  if (tableAddress("DNS1", host, address)) {
    writeLog(kLogProgress, "Get host address %d.%d.%d.%d by %s with DNS1.", address.bytes[0], address.bytes[1],
             address.bytes[2], address.bytes[3], host);
    return 1;
  }
  result = (error == kSocketHostNotFound || error == kSocketTryAgain) ? UnknownServer : ConnectFailed;
  return 0;
}

// Connects conn.sock to host (already resolved into conn.address / conn.port) under the
// transport's time limit. 0 with result set, or unset after a stop. A connect that did not
// succeed leaves the socket in no state to connect again, so it marks the connection broken
// and the end of the attempt closes it.
int connectSocket(Connection& conn, const char* host, int32_t& result) {
  uint32_t error = 0;
  conn.tls = 0;
  SocketConnectOutcome outcome = SOCKET_CONNECT_FAILED;
  if (socketSetNonBlocking(conn.sock, error)) outcome = socketConnect(conn.sock, conn.address, conn.port, error);
  if (outcome == SOCKET_CONNECT_DONE) return 1;
  const int wasBroken = conn.broken;
  conn.broken = 1;
  if (outcome == SOCKET_CONNECT_FAILED) {
    result = ConnectFailed;
    writeLog(kLogApiError, "API connect(%s%s) failed(%08X/%s) !", host, conn.portText, error, ErrorText(error).text());
    return 0;
  }
  uint32_t events = 0;
  const SocketWaitOutcome waited =
      socketWait(conn.sock, SOCKET_EVENT_CONNECT, runState.stopRequested, netTimeoutMs, events, error);
  if (waited == SOCKET_WAIT_READY) {
    conn.broken = wasBroken;
    return 1;
  }
  const WaitStall stall = stallOf(waited, error);
  if (stall == STALL_STOPPED) return 0;
  if (stall != STALL_FAILED) {
    result = Timeout;
    writeLog(kLogError, "Timeout for connect to %s%s !", host, conn.portText);
    if (stall == STALL_TIMED_OUT) frontTimeoutNotice();
    return 0;
  }
  result = ConnectFailed;
  writeLog(kLogApiError, "API WSAAsyncSelect(FD_CONNECT) %s failed(%08X/%s) !", host, error, ErrorText(error).text());
  return 0;
}

// An https attempt without a TLS context of the run (no TLS library, or no context made)
// ends before any network step.
int refuseWithoutContext(Connection& conn, int32_t& result) {
  result = OtherError;
  conn.broken = 1;
  writeLog(kLogError, "SSL context for https could not make !");
  return 0;
}

// Whether the attempt may ride on the kept connection: plain for a plain attempt to the same
// port; TLS for a TLS attempt of the same kind (direct, or through the proxy) whose TLS peer
// has the name and port the session was verified for.
bool fitsKeptConnection(const Connection& conn, const Peer& target, const Peer* proxy, int directTls,
                        int tunnelledTls) {
  const Peer& peer = proxy ? *proxy : target;
  if (conn.port != peer.port) return false;
  if (!directTls && !tunnelledTls) return !conn.tls;
  if (!conn.tls || conn.tlsViaProxy != (proxy != nullptr)) return false;
  const Peer& tlsPeer = tunnelledTls ? target : peer;
  return conn.tlsPort == tlsPeer.port && compareNoCase(conn.tlsHost, tlsPeer.host) == 0;
}

// Whether a kept connection is still open, seen without waiting: a socket with nothing to
// read is; a readable one has been closed by the server (or holds bytes nobody asked for),
// except a TLS session whose readable bytes were only the library's own messages.
bool keptConnectionOpen(Connection& conn) {
  uint32_t events = 0, error = 0;
  const std::atomic<uint32_t> noStop{0};
  const SocketWaitOutcome looked =
      socketWait(conn.sock, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, noStop, 0, events, error);
  if (looked == SOCKET_WAIT_TIMED_OUT) return true;
  if (looked != SOCKET_WAIT_READY || !conn.tls) return false;
  return tlsSessionStillOpen(conn) != 0;
}

// Closes conn.sock with the end-of-attempt lines, naming host.
void closeSocket(Connection& conn, const char* host) {
  uint32_t error = 0;
  if (socketClose(conn.sock, error))
    writeLog(kLogProgress, "Close %s to %s.", connectionWord(conn), host);
  else
    writeLog(kLogApiError, "API closesocket() failed !");
  conn.connected = 0;
  conn.sock = kInvalidSocket;
}

}  // namespace

void resetConnection(Connection& conn) {
  conn.sock = kInvalidSocket;
  conn.connected = 0;
  conn.tls = 0;
  conn.tlsViaProxy = 0;
  conn.ctx = nullptr;
  conn.tlsPrepared = 0;
  conn.tlsConn = nullptr;
  conn.tlsSession = nullptr;
  conn.tlsVerified = 0;
  conn.tlsFatal = 0;
  conn.tlsHost[0] = '\0';
  conn.tlsPort = 0;
  clearSessionCache(conn.sessions);
  conn.reused = 0;
  conn.stale = 0;
  conn.broken = 0;
  conn.peerClosed = 0;
  conn.failedForGood = 0;
  conn.connectedHost[0] = '\0';
  memset(&conn.address, 0, sizeof conn.address);
  conn.port = 0;
  conn.portText[0] = '\0';
}

int beginRun(Connection& conn) {
  resetConnection(conn);
  uint32_t error = 0;
  if (!socketsStart(error)) {
    writeLog(kLogApiError, "API WSAStartup() failed !");
    return 0;
  }
  return 1;
}

// Closes a connection left open by an earlier entry (its TLS session shut down first),
// logging "Close previous %s to %s.".
static void closePrevious(Connection& conn) {
  if (conn.tls) resetTls(conn);
  conn.tls = 0;
  conn.tlsViaProxy = 0;
  uint32_t error = 0;
  if (socketClose(conn.sock, error))
    writeLog(kLogProgress, "Close previous %s to %s.", connectionWord(conn), conn.connectedHost);
  else
    writeLog(kLogApiError, "API closesocket() failed(%08X/%s) !", error, ErrorText(error).text());
  conn.connected = 0;
  conn.sock = kInvalidSocket;
}

void dropIfOtherHost(Connection& conn, const char* host) {
  if (conn.sock == kInvalidSocket) return;
  if (compareNoCase(conn.connectedHost, host ? host : "") == 0) return;
  closePrevious(conn);
}

int open(Connection& conn, const Peer& target, const Peer* proxy, int32_t& result) {
  const Peer& peer = proxy ? *proxy : target;
  // The peer is reached over TLS directly (https, or an https proxy), or through a CONNECT
  // tunnel of a plain proxy for an https request; either way over a socket of our own.
  const int directTls = isHttps(peer.scheme);
  const int tunnelledTls = !directTls && proxy && isHttps(target.scheme);
  conn.failedForGood = 0;
  conn.reused = 0;
  conn.stale = 0;
  if (conn.connected) {
    // The list may have changed since the last entry expected this one: only an attempt
    // that fits the kept connection rides on it.
    if (fitsKeptConnection(conn, target, proxy, directTls, tunnelledTls) && keptConnectionOpen(conn)) {
      conn.reused = 1;
      return 1;
    }
    closePrevious(conn);
  }
  if (peer.portDefaulted)
    conn.portText[0] = '\0';
  else
    formatText(conn.portText, sizeof conn.portText, ":%hu", peer.port);

  if (directTls || tunnelledTls) {
    // Without a TLS library conn.ctx stays null: plain http works, https attempts end with
    // OtherError.
    if (!conn.tlsPrepared) {
      conn.tlsPrepared = 1;
      if (bindTls()) makeContext(conn);
    }
    if (!conn.ctx) return refuseWithoutContext(conn, result);
  }

  uint32_t error = 0;
  if (conn.sock == kInvalidSocket) {
    conn.sock = socketCreateTcp(error);
    if (conn.sock == kInvalidSocket) {
      result = ConnectFailed;
      writeLog(kLogApiError, "API socket() failed(%08X/%s) !", error, ErrorText(error).text());
      return 0;
    }
    writeLog(kLogProgress, "Create local socket.");
  }
  if (!resolveHost(peer.host, conn.address, result)) return 0;
  conn.port = peer.port;
  if (!connectSocket(conn, peer.host, result)) return 0;
  // The TLS peer: the server (or the https proxy) reached directly, or the tunnel's target.
  const Peer& tlsPeer = tunnelledTls ? target : peer;
  if (directTls || tunnelledTls) {
    copyText(conn.tlsHost, tlsPeer.host);
    conn.tlsPort = tlsPeer.port;
  }
  if (directTls && !openDirect(conn, peer.host, peer.port, result)) return 0;
  if (tunnelledTls &&
      (!openTunnel(conn, target, peer.host, result) || !openOverSocket(conn, target.host, target.port, result)))
    return 0;
  const int usedTls = directTls || tunnelledTls;
  conn.tls = usedTls;
  conn.tlsViaProxy = usedTls && proxy != nullptr;
  conn.connected = 1;
  writeLog(kLogProgress, "Connect to %s%s.", peer.host, conn.portText);
  return 1;
}

void endAttempt(Connection& conn, const char* targetHost, int keepConnection) {
  const char* host = targetHost ? targetHost : "";
  conn.reused = 0;
  const int keep = keepConnection && !conn.broken && !conn.peerClosed;
  if (!keep && conn.tls) {
    resetTls(conn);
    conn.connected = 0;
  }
  if (conn.sock != kInvalidSocket && !keep) closeSocket(conn, host);
  if (!keep) {
    conn.tls = 0;
    conn.tlsViaProxy = 0;
  }
  copyText(conn.connectedHost, host);
}

void endRun(Connection& conn) {
  freeTls(conn);
  if (conn.sock != kInvalidSocket) closeSocket(conn, conn.connectedHost);
  conn.connected = 0;
  conn.tls = 0;
  uint32_t error = 0;
  if (!socketsStop(error)) writeLog(kLogApiError, "API WSACleanup() failed !");
}
