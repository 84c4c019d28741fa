// Timed send and receive on the current Connection: every byte of a request and of a
// response passes through sendAll and receiveSome. Waits return as soon as the socket is
// ready, see a stop within 100 ms and give up after netTimeoutMs.
#pragma once
#include <cstdint>
#include <cstdio>

#include "net/connection.h"
#include "platform/socket_file.h"
#include "platform/sockets.h"

// The request buffer holds this many text bytes plus a terminator (kRequestBufferSize + 1).
constexpr uint32_t kRequestBufferSize = 32768;
// Piece size of body-file sends.
constexpr uint32_t kBodyPieceSize = 32768;

enum WaitResult : int {
  WAIT_READY = 0,
  WAIT_TIMED_OUT = 1,
  WAIT_STOPPED = 2,
  WAIT_FAILED = 3,
};

// How a wait or a TLS step that did not come back ready ended, as its result and its log
// line see it.
enum WaitStall : int {
  STALL_TIMED_OUT = 0,     // the wait's own limit ran out: Timeout, the time-out line, the notice
  STALL_TIMEOUT_CODE = 1,  // the system failed it with kSocketTimedOut: Timeout and the time-out line
  STALL_STOPPED = 2,       // runState.stopRequested ended it: no result, no line
  STALL_FAILED = 3,        // any other failure: the caller's result and line
};
// The stall of a socket wait (or host lookup) that returned other than SOCKET_WAIT_READY.
WaitStall stallOf(SocketWaitOutcome waited, uint32_t error);

// Ends a send or a receive whose socket wait returned other than SOCKET_WAIT_READY: conn.broken
// set, and result and the log line as the stall asks ("Timeout for send request to %s !" /
// "Timeout for receive reponse from %s !" naming host, or the failed readiness request;
// events are the bits the failed wait reported). Always 0.
int endSendWait(Connection& conn, SocketWaitOutcome waited, uint32_t error, const char* host, int32_t& result);
int endReceiveWait(Connection& conn, SocketWaitOutcome waited, uint32_t error, uint32_t events, const char* host,
                   int32_t& result);

// Every CR LF pair of text becomes "..", so that the text logs as one line.
void flattenLineEnds(char* text);

// The one wait of the transport, on conn.sock, for the SocketEvent bits of mask. READY as soon as the
// socket is ready (events, when given, gets the bits that arrived); TIMED_OUT after
// netTimeoutMs; STOPPED when runState.stopRequested is set; FAILED with error set.
WaitResult waitSocket(Connection& conn, uint32_t mask, uint32_t& error, uint32_t* events = nullptr);

// Sends the zero-terminated request text in request (the request buffer), then
// bodyRemaining bytes of bodyFile (null when the request has no body), in pieces of 32768.
// host (target.host) names the server in the log lines. Returns 1 when all was sent;
// 0 with result set (OtherError, Timeout) and conn.broken set, or with result unchanged
// when runState.stopRequested ended it. bodyFile is always closed and set to null.
// After a complete send, when the All or Header log switch is on, the request text in the
// buffer is rewritten (CR LF -> "..") and logged as "Request {%s}"; maskForLog, when
// given, first rewrites the sent text in place so that what must not be logged
// (credential values) never reaches the log.
int sendAll(Connection& conn, const char* host, char* request, FILE*& bodyFile, uint64_t bodyRemaining, int32_t& result,
            void (*maskForLog)(char* request) = nullptr);

// Starts the receive phase of an attempt: used = 0, conn.broken = 0, conn.peerClosed = 0.
void beginReceive(Connection& conn, uint32_t& used);

// Appends the next bytes of the response to buffer (kRequestBufferSize + 1 bytes) at used,
// adds their count to used and keeps buffer[used] = 0. host and path (target.host,
// target.path) name the request in the log lines; headerComplete is 0 while the response
// head has not ended. Returns the count appended (> 0), or 0 when the peer closed the
// connection after the head (conn.closedWithoutNotify tells whether a TLS session ended
// without close_notify), or -1 on failure: result set (OtherError, Timeout) and
// conn.broken set, or result unchanged when runState.stopRequested ended it. A peer that
// closed (either way) sets conn.peerClosed: the connection carries no further request.
// On a reused kept connection (conn.reused) that fails or ends before any byte of the
// answer, sendAll and receiveSome set conn.stale (and conn.broken) instead, with no result
// and no log line: the server had closed it while it was idle.
int32_t receiveSome(Connection& conn, char* buffer, uint32_t& used, const char* host, const char* path,
                    int headerComplete, int32_t& result);
// receiveSome into a buffer of capacity + 1 bytes (the body's straight path into the output
// buffer); "full" then means capacity bytes.
int32_t receiveInto(Connection& conn, char* buffer, uint32_t capacity, uint32_t& used, const char* host,
                    const char* path, int headerComplete, int32_t& result);
// receiveSome for a plain connection whose bytes go into pipe rather than into a buffer: up
// to length of them (at most the pipe's capacity), the pipe empty on entry. The same
// waits, stop, time-outs, results and log lines as receiveSome after the head; 0 when the
// peer closed (conn.peerClosed set); kSocketCannotSplice, with nothing taken, when the system
// cannot move this socket's bytes so.
int64_t receiveToPipe(Connection& conn, SocketFilePipe& pipe, size_t length, const char* host, int32_t& result);
