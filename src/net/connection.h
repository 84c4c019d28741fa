// The worker's transport state for a run: one Connection that is opened or reused at the
// start of every attempt, kept between entries of the same host, and closed otherwise;
// name resolution (every IPv4 and IPv6 address, the DNS0 / DNS1 tables of the settings
// file) and the race of connects to a host's addresses.
#pragma once
#include <cstdint>
#include <mutex>

#include "config/fetch_options.h"
#include "net/tls_resume.h"
#include "platform/sockets.h"

// Time limit of every wait of the transport (lookup, connect, send, receive), in ms.
// Not a setting; tests lower it.
extern uint32_t netTimeoutMs;
constexpr uint32_t kNetTimeoutMs = 30000;

// One end of an attempt: the request's server or the proxy. The texts are the caller's and
// must stay valid during the call. port is never 0 here (443 for "https", else 80, when
// the URI named none; portDefaulted is then 1).
struct Peer {
  const char* scheme;
  const char* host;
  uint16_t port;
  int portDefaulted;
};

// The TLS state that the connections of one run share when several workers fetch at once:
// the context, made by whichever connection needs TLS first, and the sessions saved for
// resumption, so that any worker resumes what another one began. Used under guard.
struct SharedTls {
  std::mutex guard;
  int prepared;  // the library binding and the context were tried
  void* ctx;     // the run's context; null when TLS is not available
  TlsSessionCache sessions;
};

struct Connection {
  SocketHandle sock;             // kInvalidSocket when there is none; may exist unconnected
  int connected;                 // may carry the next request without any network step
  int tls;                       // the current connection carries TLS
  int tlsViaProxy;               // the TLS session runs through a proxy (tunnel or https proxy)
  void* ctx;                     // TLS context of the run; null when TLS is not available
  int tlsPrepared;               // the run has tried to bind the TLS library and make ctx
  void* tlsConn;                 // TLS connection object of the current attempt
  void* tlsSession;              // TLS session of the current attempt
  int tlsVerified;               // the session's handshake finished and its server was verified
  int tlsFatal;                  // the session met a fatal error: no close_notify may follow
  char tlsHost[kUriSize];        // the name the session was verified for (the TLS peer)
  uint16_t tlsPort;              // the TLS peer's port (the tunnel's target port through a proxy)
  TlsSessionCache sessions;      // sessions saved for resumption during the run
  int reused;                    // the attempt rides on a kept connection and has received nothing yet
  int stale;                     // that kept connection turned out closed by the server before any answer
  int broken;                    // unknown state: must not be kept
  int failedForGood;             // the last open failed in a way another attempt cannot change (a
                                 // certificate that is not verified, a proxy refusing the tunnel with 4xx)
  int closedWithoutNotify;       // the last receive saw the peer end a TLS session without close_notify
  int peerClosed;                // the peer closed the connection during the attempt's receive
  int answerAwaited;             // a request went out and nothing of its answer was received yet
  char connectedHost[kUriSize];  // the host the open connection was made for (target host)
  SocketAddress address;         // the peer's address of the last connect (IPv4 or IPv6)
  uint16_t port;                 // the peer's port of the last plain connect (host order)
  char portText[8];              // ":%hu" when the peer's port was written explicitly, else ""
  SharedTls* shared;             // the run's shared TLS state; null: ctx and sessions are this
                                 // connection's own (one worker)
};

// Starts the socket layer and sets up conn for a run (no socket, not connected, not broken).
// The TLS library is bound and the run's TLS context made by the run's first https
// connection (conn.ctx stays null when there is no library), so a plain http run never
// pays for loading the library and the trusted authorities. On failure logs "API WSAStartup() failed !" and returns 0:
// the worker then ends the run without fetching.
int beginRun(Connection& conn);

// Called once per entry after its URI is split, before its first attempt: closes an open
// socket that was made for another host (host names compared without regard to case;
// scheme and port are not compared), logging "Close previous %s to %s.".
void dropIfOtherHost(Connection& conn, const char* host);

// Opens the connection of an attempt, or reuses a kept one (no log, no network step) when it
// fits the attempt: plain for plain to the same port, TLS for TLS to the same name and port
// (through a proxy: the same tunnel target). A kept connection that does not fit, or that
// the server has closed meanwhile (seen without waiting: readable with nothing for us), is
// closed first ("Close previous %s to %s."). A reused connection has conn.reused set.
// target is the request's server; proxy is null when no proxy is set (the peer is then the
// target). Returns 1 when connected (conn.connected = 1, conn.tls tells whether TLS is in
// use). Returns 0 with result set to UnknownServer, ConnectFailed, Timeout or OtherError, or
// left unchanged when runState.stopRequested ended it; the attempt then ends, and with
// conn.failedForGood set no other attempt is to follow.
int open(Connection& conn, const Peer& target, const Peer* proxy, int32_t& result);

// Ends an attempt, successful or not: the connection (plain or TLS) stays open when
// keepConnection is set and it is neither broken nor closed by the peer; otherwise a TLS
// session is shut down and
// released and the socket closed (logging "Close %s to %s." with targetHost). Remembers
// targetHost as conn.connectedHost for the next entry's dropIfOtherHost.
void endAttempt(Connection& conn, const char* targetHost, int keepConnection);

// Ends the run: releases TLS objects, closes a socket still open, stops the socket layer.
void endRun(Connection& conn);

// With several workers: shared (empty) becomes the TLS state of conn, a connection of the
// run that beginRun or resetConnection set up; ctx and sessions are then shared's.
void shareTls(Connection& conn, SharedTls& shared);
// The end of one worker's connection in a run of several: its TLS session released (saved
// for resumption when it ended well), a socket still open closed ("Close %s to %s.").
// The shared context, the library binding and the socket layer stay for the run.
void endSharedConnection(Connection& conn);
// The end of the shared TLS state, after every connection that shares it has ended: the
// saved sessions and the context released. The library binding is endRun's.
void endSharedTls(SharedTls& shared);

// Back to the start state (no socket, nothing connected). For tests.
void resetConnection(Connection& conn);
