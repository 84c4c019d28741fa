// The worker's Connection: opening (socket, name resolution with the DNS0 / DNS1 tables,
// connect under the transport's time limit), reuse between entries of the same host, and
// closing at the end of an attempt or of the run.
#include "net/connection.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "config/profile.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "front/front.h"
#include "net/address_text.h"
#include "net/connect_race.h"
#include "net/proxy_tunnel.h"
#include "net/timed_io.h"
#include "net/tls_api.h"
#include "net/tls_session.h"
#include "platform/clock.h"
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
bool parseTableIpv4(const char* text, SocketAddress& out) {
  const char* p = text;
  SocketAddress a = ipv4Address(0, 0, 0, 0);
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t value;
    if (!scanNumber(p, value)) return false;
    a.bytes[i] = uint8_t(value % 256);
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  if (a.bytes[0] == 0) return false;
  out = a;
  return true;
}

// One address of a table entry: an IPv6 address as a URI writes it without brackets (blanks
// around it allowed), or the dotted IPv4 form above.
bool parseTableItem(char* item, SocketAddress& out) {
  if (!findChar(item, ':')) return parseTableIpv4(item, out);
  while (*item == ' ' || *item == '\t') ++item;
  size_t n = strlen(item);
  while (n > 0 && (item[n - 1] == ' ' || item[n - 1] == '\t')) item[--n] = '\0';
  SocketAddress a{};
  if (!parseAddressText(item, a) || a.family != ADDRESS_IPV6) return false;
  out = a;
  return true;
}

// Room for several addresses, IPv6 ones among them, in one table entry.
constexpr size_t kTableValueSize = 512;

// The addresses that section ("DNS0" or "DNS1") of the settings file in use gives for host:
// one or more, separated by commas; an item that is no address is passed over. 0 when none.
int tableAddresses(const char* section, const char* host, SocketAddress* out, int capacity) {
  if (!host || !*host) return 0;
  char value[kTableValueSize] = "";
  const ProfileItem item{section,
                         host,
                         "",
                         value,
                         fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr,
                         PROFILE_STRING | sizeof value};
  readProfileItem(item);
  value[sizeof value - 1] = '\0';
  int count = 0;
  char* p = value;
  while (p && count < capacity) {
    char* comma = findChar(p, ',');
    if (comma) *comma = '\0';
    SocketAddress a{};
    if (parseTableItem(p, a)) out[count++] = a;
    p = comma ? comma + 1 : nullptr;
  }
  return count;
}

// The addresses as one text for the log: "192.0.2.1", "2001:db8::1, 192.0.2.1".
void addressListText(const SocketAddress* addresses, int count, char* out, size_t size) {
  out[0] = '\0';
  for (int i = 0; i < count; ++i) {
    char text[kAddressTextSize];
    formatAddressText(addresses[i], text, sizeof text);
    const size_t used = strlen(out);
    if (!formatText(out + used, size - used, i == 0 ? "%s" : ", %s", text)) return;
  }
}

constexpr size_t kAddressListSize = kMaxHostAddresses * (kAddressTextSize + 2);

// Finds the addresses of host: DNS0, else the host itself when it is an address, else the
// system's lookup, else (after a lookup failure other than a time-out) DNS1. The count
// found (at least 1), or 0 with result set, or unset after a stop.
int resolveHost(const char* host, SocketAddress* addresses, int32_t& result) {
  char list[kAddressListSize];
  int count = tableAddresses("DNS0", host, addresses, kMaxHostAddresses);
  if (count > 0) {
    addressListText(addresses, count, list, sizeof list);
    writeLog(kLogProgress, "Get host address %s by %s with DNS0.", list, host);
    return count;
  }
  uint32_t error = 0;
  // An address written in the URI needs no lookup.
  SocketWaitOutcome looked = SOCKET_WAIT_READY;
  if (hostLiteral(host, addresses[0]))
    count = 1;
  else
    looked = lookupHost(host, runState.stopRequested, netTimeoutMs, addresses, kMaxHostAddresses, count, error);
  if (looked == SOCKET_WAIT_READY) {
    addressListText(addresses, count, list, sizeof list);
    writeLog(kLogProgress, "Get host address %s by %s.", list, host);
    return count;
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
  writeLog(kLogApiError, "API WSAAsyncGetHostByName(%s) failed(%d/%08X/%s) !", host, 0, error, ErrorText(error).text());
  count = tableAddresses("DNS1", host, addresses, kMaxHostAddresses);
  if (count > 0) {
    addressListText(addresses, count, list, sizeof list);
    writeLog(kLogProgress, "Get host address %s by %s with DNS1.", list, host);
    return count;
  }
  result = (error == kSocketHostNotFound || error == kSocketTryAgain) ? UnknownServer : ConnectFailed;
  return 0;
}

// The sockets of a race of connects to the addresses of one host.
struct Racers {
  SocketHandle sockets[kMaxHostAddresses];
  int addressIndex[kMaxHostAddresses];  // which address each socket connects to
  int count;
};

void dropRacer(Racers& racers, int i) {
  uint32_t error = 0;
  socketClose(racers.sockets[i], error);
  for (int j = i + 1; j < racers.count; ++j) {
    racers.sockets[j - 1] = racers.sockets[j];
    racers.addressIndex[j - 1] = racers.addressIndex[j];
  }
  --racers.count;
}

// How the last address of a race failed, for the line that says the host could not be
// reached: the connect call itself, or the wait for it.
struct RaceFailure {
  uint32_t error;
  int inWait;
};

// Logs the failure of one address of a host that has several.
void logAddressFailure(const SocketAddress& address, uint16_t port, uint32_t error, int several) {
  if (!several) return;
  char text[kAddressPortTextSize];
  formatAddressPort(address, port, text, sizeof text);
  writeLog(kLogApiError, "Connect to %s failed(%08X/%s) !", text, error, ErrorText(error).text());
}

// Begins the connect of address index of addresses. 1 when it is pending or connected
// (connected sets won); 0 when it failed at once (failure set, already logged).
int beginConnect(Racers& racers, const SocketAddress* addresses, int index, uint16_t port, int several, int& won,
                 RaceFailure& failure) {
  uint32_t error = 0;
  const SocketHandle s = socketCreateTcp(addresses[index].family, error);
  if (s == kInvalidSocket) {
    writeLog(kLogApiError, "API socket() failed(%08X/%s) !", error, ErrorText(error).text());
    failure = RaceFailure{error, 0};
    return 0;
  }
  writeLog(kLogProgress, "Create local socket.");
  if (several) {
    char text[kAddressPortTextSize];
    formatAddressPort(addresses[index], port, text, sizeof text);
    writeLog(kLogProgress, "Try %s.", text);
  }
  SocketConnectOutcome outcome = SOCKET_CONNECT_FAILED;
  if (socketSetNonBlocking(s, error)) outcome = socketConnect(s, addresses[index], port, error);
  racers.sockets[racers.count] = s;
  racers.addressIndex[racers.count] = index;
  ++racers.count;
  if (outcome == SOCKET_CONNECT_FAILED) {
    logAddressFailure(addresses[index], port, error, several);
    failure = RaceFailure{error, 0};
    dropRacer(racers, racers.count - 1);
    return 0;
  }
  if (outcome == SOCKET_CONNECT_DONE) won = racers.count - 1;
  return 1;
}

// Connects conn.sock to one of the count addresses of host (in the order they are tried),
// within the transport's time limit: each address has kConnectHeadStartMs to itself before
// the next one begins beside it, a failed one hands over at once, the first to connect
// wins and the others are closed. 0 with result set when every address failed or time ran
// out, or unset after a stop; the connection is then marked broken, and one socket is left
// in conn.sock for the end of the attempt to close.
int connectSocket(Connection& conn, const char* host, const SocketAddress* addresses, int count, int32_t& result) {
  conn.tls = 0;
  const int several = count > 1;
  Racers racers{};
  ConnectRace race;
  raceStart(race, count);
  RaceFailure failure{0, 0};
  int won = -1;
  WaitStall stall = STALL_FAILED;
  const uint64_t start = tickMs();
  while (won < 0) {
    const uint64_t elapsed = tickMs() - start;
    uint32_t headStart = 0;
    const RaceStep step = raceNext(race, elapsed, headStart);
    if (step == RACE_LOST) break;
    if (step == RACE_BEGIN_NEXT) {
      const int index = race.begun;
      raceBegun(race, elapsed);
      if (!beginConnect(racers, addresses, index, conn.port, several, won, failure)) raceFailed(race, index);
      continue;
    }
    if (elapsed >= netTimeoutMs) {
      stall = STALL_TIMED_OUT;
      break;
    }
    const uint32_t limit = uint32_t(std::min<uint64_t>(headStart, netTimeoutMs - elapsed));
    int which = -1;
    uint32_t error = 0;
    const SocketWaitOutcome waited =
        socketWaitConnect(racers.sockets, racers.count, runState.stopRequested, limit, which, error);
    if (waited == SOCKET_WAIT_READY) {
      won = which;
    } else if (waited == SOCKET_WAIT_STOPPED) {
      stall = STALL_STOPPED;
      break;
    } else if (waited == SOCKET_WAIT_FAILED && which >= 0) {
      const int index = racers.addressIndex[which];
      logAddressFailure(addresses[index], conn.port, error, several);
      failure = RaceFailure{error, 1};
      dropRacer(racers, which);
      raceFailed(race, index);
    } else if (waited == SOCKET_WAIT_FAILED) {
      failure = RaceFailure{error, 1};
      break;
    }
  }
  if (won >= 0) {
    conn.sock = racers.sockets[won];
    conn.address = addresses[racers.addressIndex[won]];
    for (int i = racers.count - 1; i >= 0; --i)
      if (i != won) dropRacer(racers, i);
    if (several) {
      char text[kAddressPortTextSize];
      formatAddressPort(conn.address, conn.port, text, sizeof text);
      writeLog(kLogProgress, "Connected to %s.", text);
    }
    return 1;
  }
  // No winner: the end of the attempt closes what is left, as after any failed connect.
  conn.broken = 1;
  while (racers.count > 1) dropRacer(racers, racers.count - 1);
  if (racers.count == 1) conn.sock = racers.sockets[0];
  if (stall == STALL_FAILED && failure.inWait) stall = stallOf(SOCKET_WAIT_FAILED, failure.error);
  if (stall == STALL_STOPPED) return 0;
  if (stall != STALL_FAILED) {
    result = Timeout;
    writeLog(kLogError, "Timeout for connect to %s%s !", host, conn.portText);
    if (stall == STALL_TIMED_OUT) frontTimeoutNotice();
    return 0;
  }
  result = ConnectFailed;
  if (failure.inWait)
    writeLog(kLogApiError, "API WSAAsyncSelect(FD_CONNECT) %s failed(%08X/%s) !", host, failure.error,
             ErrorText(failure.error).text());
  else
    writeLog(kLogApiError, "API connect(%s%s) failed(%08X/%s) !", host, conn.portText, failure.error,
             ErrorText(failure.error).text());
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
  conn.shared = nullptr;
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

// Binds the TLS library and makes the run's context, once per run: for the connection alone,
// or for every connection that shares the run's TLS state (the first one makes it).
static void prepareTls(Connection& conn) {
  conn.tlsPrepared = 1;
  if (!conn.shared) {
    if (bindTls()) makeContext(conn);
    return;
  }
  std::lock_guard<std::mutex> hold(conn.shared->guard);
  if (!conn.shared->prepared) {
    conn.shared->prepared = 1;
    if (bindTls()) makeContext(conn);
    conn.shared->ctx = conn.ctx;
  }
  conn.ctx = conn.shared->ctx;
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
    if (!conn.tlsPrepared) prepareTls(conn);
    if (!conn.ctx) return refuseWithoutContext(conn, result);
  }

  SocketAddress addresses[kMaxHostAddresses];
  const int found = resolveHost(peer.host, addresses, result);
  if (found == 0) return 0;
  SocketAddress ordered[kMaxHostAddresses];
  orderForConnect(addresses, found, ordered);
  // A socket left from an attempt that did not connect is not used for another connect.
  if (conn.sock != kInvalidSocket) {
    uint32_t error = 0;
    socketClose(conn.sock, error);
    conn.sock = kInvalidSocket;
  }
  conn.port = peer.port;
  if (!connectSocket(conn, peer.host, ordered, found, result)) return 0;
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

void shareTls(Connection& conn, SharedTls& shared) {
  shared.prepared = 0;
  shared.ctx = nullptr;
  clearSessionCache(shared.sessions);
  conn.shared = &shared;
}

void endSharedConnection(Connection& conn) {
  freeTls(conn);
  if (conn.sock != kInvalidSocket) closeSocket(conn, conn.connectedHost);
  conn.connected = 0;
  conn.tls = 0;
}

void endSharedTls(SharedTls& shared) { freeSharedTls(shared); }

void endRun(Connection& conn) {
  freeTls(conn);
  if (conn.sock != kInvalidSocket) closeSocket(conn, conn.connectedHost);
  conn.connected = 0;
  conn.tls = 0;
  uint32_t error = 0;
  if (!socketsStop(error)) writeLog(kLogApiError, "API WSACleanup() failed !");
}
