// TLS client sessions of the fetch worker over a socket that the transport connected: the
// run's context with its trusted authorities, the handshake (directly to the peer or
// through a CONNECT tunnel), reads and writes, and the release of it all. Every step is
// non-blocking and waits like the rest of the transport: at most netTimeoutMs, a stop seen
// within 100 ms.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/connection.h"

// Makes conn.ctx for the run, once bindTls has succeeded: the version-flexible client
// method, peer verification on, the trusted authorities loaded (the system's, then the
// settings "TLS" / "CAFile" and "TLS" / "CAPath" of the settings file in use, when set; a
// relative one in the settings file's folder).
// On failure logs "API SSL_CTX_new() failed !" and leaves conn.ctx null.
void makeContext(Connection& conn);

// Shakes hands over conn.sock, connected directly to host:port (the request's server, or an
// https proxy). The session sends host as its server name and verifies that the
// certificate chains to a trusted authority and names host. The handshake counts only when
// the library says it finished, the server presented a certificate and its verification
// came out OK; anything else logs "Certificate of %s not verified: %s". Returns 1 with
// conn.tlsConn / conn.tlsSession set and "BIO_do_connect %s" logged; 0 with conn.broken set
// and result set (OtherError, Timeout) or unchanged after a stop, the session's objects
// released; a certificate refused (or none presented) also sets conn.failedForGood.
int openDirect(Connection& conn, const char* host, uint16_t port, int32_t& result);

// The same over conn.sock after a proxy has opened a tunnel to host:port (the request's
// server); logs "SSL_connect() successed" on success.
// Both offer the session saved in conn.sessions for host and port, when there is one, and
// log whether the handshake resumed it ("Resume SSL session with %s.") or was a full one
// ("New SSL session with %s.").
int openOverSocket(Connection& conn, const char* host, uint16_t port, int32_t& result);

// Ends the session of the connection and releases its objects (never the socket). A session
// that was verified and met no fatal error is saved for resumption and shut down properly
// (close_notify sent; the peer's answer is not awaited).
void resetTls(Connection& conn);

// Whether the kept session on a readable socket is still open: 1 when what arrived was only
// the library's own messages (a late session ticket), 0 when the peer ended the session,
// closed the socket, or sent data nobody asked for.
int tlsSessionStillOpen(Connection& conn);

// At the end of the run: the session of a last attempt, then the context, then the
// library binding (releaseTls). A connection that shares the run's TLS state (conn.shared)
// releases only its session; freeSharedTls releases the rest.
void freeTls(Connection& conn);
// The saved sessions and the context of a run's shared TLS state (not the library binding).
void freeSharedTls(SharedTls& shared);

enum TlsIoOutcome : int {
  TLS_IO_DONE = 0,       // count set (> 0)
  TLS_IO_CLOSED = 1,     // the peer ended the session with close_notify
  TLS_IO_TIMED_OUT = 2,  // nothing could move within netTimeoutMs
  TLS_IO_STOPPED = 3,    // runState.stopRequested
  TLS_IO_FAILED = 4,     // error set (the socket error the system holds, or the wait's)
  TLS_IO_CUT = 5,        // the peer closed the socket without close_notify (a cut, or a forged end)
};

// Reads at most length bytes of the session's data into data.
TlsIoOutcome tlsRead(Connection& conn, void* data, size_t length, size_t& count, uint32_t& error);
// Writes length bytes of data; on DONE count says how many went (all of them, up to INT_MAX).
TlsIoOutcome tlsWrite(Connection& conn, const void* data, size_t length, size_t& count, uint32_t& error);
