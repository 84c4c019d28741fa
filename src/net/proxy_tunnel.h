// The CONNECT tunnel through an http proxy for an https request: the request to the proxy
// and the check of its answer, on the transport's socket already connected to the proxy.
#pragma once
#include <cstdint>

#include "net/connection.h"

// Asks the proxy (connected on conn.sock; proxyHost names it in the log lines) to open a
// tunnel to target's host and port. The answer is read until its blank line, in as many
// receives as it takes within netTimeoutMs and 32768 bytes. Returns 1 when the proxy
// answered 200; 0 with conn.broken set and result set (OtherError, Timeout), or unchanged
// after a stop; an answer of 400 to 499 also sets conn.failedForGood. A host or User-Agent
// holding CR or LF is refused before anything is sent
// ("Refused control character in %s !", OtherError).
int openTunnel(Connection& conn, const Peer& target, const char* proxyHost, int32_t& result);
