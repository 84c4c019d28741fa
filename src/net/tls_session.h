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
// settings "TLS" / "CAFile" and "TLS" / "CAPath" of the settings file in use, when set).
// On failure logs "API SSL_CTX_new() failed !" and leaves conn.ctx null.
void makeContext(Connection& conn);

// Shakes hands over conn.sock, connected directly to host:port (the request's server, or an
// https proxy). The session sends host as its server name and verifies that the
// certificate chains to a trusted authority and names host. Returns 1 with conn.tlsConn /
// conn.tlsSession set and "BIO_do_connect %s" logged; 0 with conn.broken set and result
// set (OtherError, Timeout) or unchanged after a stop, the session's objects released.
int openDirect(Connection& conn, const char* host, uint16_t port, int32_t& result);

// The same over conn.sock after a proxy has opened a tunnel to host (the request's
// server); logs "SSL_connect() successed" on success.
int openOverSocket(Connection& conn, const char* host, int32_t& result);

// Ends the session of the attempt and releases its objects (never the socket).
void resetTls(Connection& conn);

// At the end of the run: the session of a last attempt, then the context, then the
// library binding (releaseTls).
void freeTls(Connection& conn);

enum TlsIoOutcome : int {
  TLS_IO_DONE = 0,       // count set (> 0)
  TLS_IO_CLOSED = 1,     // the peer ended the session, with close_notify or by closing the socket
  TLS_IO_TIMED_OUT = 2,  // nothing could move within netTimeoutMs
  TLS_IO_STOPPED = 3,    // runState.stopRequested
  TLS_IO_FAILED = 4,     // error set (the socket error the system holds, or the wait's)
};

// Reads at most length bytes of the session's data into data.
TlsIoOutcome tlsRead(Connection& conn, void* data, size_t length, size_t& count, uint32_t& error);
// Writes length bytes of data; on DONE count says how many went (all of them, up to INT_MAX).
TlsIoOutcome tlsWrite(Connection& conn, const void* data, size_t length, size_t& count, uint32_t& error);
