// Timed send and receive: the request text and the body file go out through sendAll, the
// response comes in through receiveSome. Every wait is the socket layer's readiness wait,
// which returns at once when the socket is ready and sees a stop within 100 ms.
#include "net/timed_io.h"

#include <cstring>
#include <memory>

#include "config/fetch_options.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "front/front.h"
#include "net/tls_session.h"
#include "platform/files.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

bool stopped() { return runState.stopRequested.load() != 0; }

void closeBody(FILE*& bodyFile) {
  if (bodyFile) fclose(bodyFile);
  bodyFile = nullptr;
}

constexpr char kSendTimeoutLine[] = "Timeout for send request to %s !";
constexpr char kReceiveTimeoutLine[] = "Timeout for receive reponse from %s !";

// Settles a step that stalled: conn.broken set; a time-out sets result to Timeout and logs
// timeoutLine naming host (then the time-out notice when the wait's own limit ran out); a
// stop leaves result as it is. A failure sets OtherError and returns 1, so that the caller
// logs the call that failed; 0 otherwise.
int settleStall(Connection& conn, WaitStall stall, const char* timeoutLine, const char* host, int32_t& result) {
  conn.broken = 1;
  switch (stall) {
    case STALL_TIMED_OUT:
    case STALL_TIMEOUT_CODE:
      result = Timeout;
      writeLog(kLogError, timeoutLine, host);
      if (stall == STALL_TIMED_OUT) frontTimeoutNotice();
      return 0;
    case STALL_STOPPED:
      return 0;
    case STALL_FAILED:
      break;
  }
  result = OtherError;
  return 1;
}

// The stall of a TLS step that ended other than TLS_IO_DONE (a close counts as a failure).
WaitStall stallOf(TlsIoOutcome outcome) {
  switch (outcome) {
    case TLS_IO_TIMED_OUT:
      return STALL_TIMED_OUT;
    case TLS_IO_STOPPED:
      return STALL_STOPPED;
    default:
      return STALL_FAILED;
  }
}

// A kept connection that fails before any answer came back was closed by the server while
// it was idle: not a failure of the attempt. It is marked stale (and broken, so it is
// closed); the worker makes the attempt again on a new connection at no cost. Returns 1
// when conn was such a connection.
int endIfStale(Connection& conn) {
  if (!conn.reused) return 0;
  conn.stale = 1;
  conn.broken = 1;
  return 1;
}

// The transport's wait on conn.sock within netTimeoutMs (patient: see socketWait).
SocketWaitOutcome waitOn(Connection& conn, uint32_t mask, uint32_t& error, uint32_t& events, bool patient = false) {
  events = 0;
  error = 0;
  return socketWait(conn.sock, mask, runState.stopRequested, netTimeoutMs, events, error, patient);
}

// Sends one piece, waiting for the socket to take it. 1 when all of it went; 0 with
// result set (or unset after a stop) and conn.broken set.
int sendPiece(Connection& conn, const char* host, const char* piece, size_t length, int32_t& result) {
  size_t unsent = length;
  while (unsent > 0) {
    int64_t n;
    uint32_t error = 0;
    if (!conn.tls) {
      if (stopped()) {
        conn.broken = 1;
        return 0;
      }
      // The socket does not block: a send that it can take now goes without a wait, which
      // saves one readiness call per request.
      n = socketSend(conn.sock, piece + (length - unsent), unsent, error);
      if (n < 0) {
        if (error == kSocketWouldBlock) {
          uint32_t events = 0;
          const SocketWaitOutcome waited = waitOn(conn, SOCKET_EVENT_WRITE, error, events);
          if (waited != SOCKET_WAIT_READY) return endSendWait(conn, waited, error, host, result);
          continue;
        }
        if (endIfStale(conn)) return 0;
        result = OtherError;
        conn.broken = 1;
        writeLog(kLogApiError, "API send() to %s failed(%08X/%s) !", host, error, ErrorText(error).text());
        return 0;
      }
    } else {
      size_t wrote = 0;
      const TlsIoOutcome io = tlsWrite(conn, piece + (length - unsent), unsent, wrote, error);
      if (io != TLS_IO_DONE) {
        if ((io == TLS_IO_FAILED || io == TLS_IO_CLOSED) && endIfStale(conn)) return 0;
        if (settleStall(conn, stallOf(io), kSendTimeoutLine, host, result))
          writeLog(kLogApiError, "API BIO_write() to %s failed(%08X/%s) !", host, error, ErrorText(error).text());
        return 0;
      }
      n = int64_t(wrote);
      if (stopped()) {
        conn.broken = 1;
        return 0;
      }
    }
    unsent -= size_t(n);
  }
  return 1;
}

}  // namespace

void flattenLineEnds(char* text) {
  for (char* p = text; *p; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      p[0] = '.';
      p[1] = '.';
      ++p;
    }
  }
}

WaitStall stallOf(SocketWaitOutcome waited, uint32_t error) {
  switch (waited) {
    case SOCKET_WAIT_TIMED_OUT:
      return STALL_TIMED_OUT;
    case SOCKET_WAIT_STOPPED:
      return STALL_STOPPED;
    default:
      return error == kSocketTimedOut ? STALL_TIMEOUT_CODE : STALL_FAILED;
  }
}

int endSendWait(Connection& conn, SocketWaitOutcome waited, uint32_t error, const char* host, int32_t& result) {
  if (settleStall(conn, stallOf(waited, error), kSendTimeoutLine, host, result))
    writeLog(kLogApiError, "API WSAAsyncSelect(FD_WRITE) failed(%08X/%s) !", error, ErrorText(error).text());
  return 0;
}

int endReceiveWait(Connection& conn, SocketWaitOutcome waited, uint32_t error, uint32_t events, const char* host,
                   int32_t& result) {
  if (settleStall(conn, stallOf(waited, error), kReceiveTimeoutLine, host, result)) {
    const uint32_t which = events & (SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE);
    const char* names = which == SOCKET_EVENT_READ    ? "FD_READ"
                        : which == SOCKET_EVENT_CLOSE ? "FD_CLOSE"
                                                      : "FD_READ|FD_CLOSE";
    writeLog(kLogApiError, "API WSAAsyncSelect(%s) failed(%08X/%s) !", names, error, ErrorText(error).text());
  }
  return 0;
}

WaitResult waitSocket(Connection& conn, uint32_t mask, uint32_t& error, uint32_t* events) {
  uint32_t arrived = 0;
  const SocketWaitOutcome outcome = waitOn(conn, mask, error, arrived);
  if (events) *events = arrived;
  switch (outcome) {
    case SOCKET_WAIT_READY:
      return WAIT_READY;
    case SOCKET_WAIT_TIMED_OUT:
      return WAIT_TIMED_OUT;
    case SOCKET_WAIT_STOPPED:
      return WAIT_STOPPED;
    case SOCKET_WAIT_FAILED:
      break;
  }
  return WAIT_FAILED;
}

int sendAll(Connection& conn, const char* host, char* request, FILE*& bodyFile, uint64_t bodyRemaining, int32_t& result,
            void (*maskForLog)(char* request)) {
  const size_t requestLength = strlen(request);
  if (!sendPiece(conn, host, request, requestLength, result)) {
    closeBody(bodyFile);
    return 0;
  }
  writeLog(kLogProgress, "Send %s request to %s.", conn.tls ? "https" : "http", host);
  conn.answerAwaited = 1;

  if (!bodyFile) bodyRemaining = 0;
  std::unique_ptr<char[]> piece;
  while (bodyRemaining > 0) {
    if (!piece) piece.reset(new char[kBodyPieceSize]);
    const size_t k = bodyRemaining < kBodyPieceSize ? size_t(bodyRemaining) : size_t(kBodyPieceSize);
    const size_t got = fread(piece.get(), 1, k, bodyFile);
    if (got < k) {
      result = OtherError;
      conn.broken = 1;
      writeLog(kLogApiError, "API fread(,,%d,)!=%d failed !", int(k), int(got));
      closeBody(bodyFile);
      return 0;
    }
    bodyRemaining -= k;
    if (!sendPiece(conn, host, piece.get(), k, result)) {
      closeBody(bodyFile);
      return 0;
    }
    uint64_t length = 0;
    fileSize(fetchOptions.bodyFile, length);
    writeLog(kLogProgress, "Send body file %s pos=%d/%d.", fetchOptions.bodyFile, int(ftell(bodyFile)), int(length));
  }
  closeBody(bodyFile);

  if (headerLogWanted()) {
    if (maskForLog) maskForLog(request);
    flattenLineEnds(request);
    writeLog(kLogHeader, "Request {%s}", request);
  }
  return 1;
}

void beginReceive(Connection& conn, uint32_t& used) {
  used = 0;
  conn.broken = 0;
  conn.peerClosed = 0;
  conn.closedWithoutNotify = 0;
}

int32_t receiveSome(Connection& conn, char* buffer, uint32_t& used, const char* host, const char* path,
                    int headerComplete, int32_t& result) {
  return receiveInto(conn, buffer, kRequestBufferSize, used, host, path, headerComplete, result);
}

int32_t receiveInto(Connection& conn, char* buffer, uint32_t capacity, uint32_t& used, const char* host,
                    const char* path, int headerComplete, int32_t& result) {
  int64_t n = 0;
  for (;;) {
    if (stopped()) {
      conn.broken = 1;
      return -1;
    }
    if (used >= capacity) {
      result = OtherError;
      conn.broken = 1;
      writeLog(kLogError, "Too big HTTP response header size of %s/%s !", host, path);
      return -1;
    }
    uint32_t error = 0;
    if (!conn.tls) {
      // The socket does not block: bytes already waiting are taken without a wait, which
      // saves one readiness call per block on a fast transfer. Right after a request its
      // answer cannot be there yet: the wait comes first, and it waits from its first look.
      const bool awaited = conn.answerAwaited != 0;
      conn.answerAwaited = 0;
      if (awaited) {
        n = -1;
        error = kSocketWouldBlock;
      } else {
        n = socketReceive(conn.sock, buffer + used, capacity - used, error);
      }
      if (n >= 0) break;
      if (error != kSocketWouldBlock) {
        if (!headerComplete && endIfStale(conn)) return -1;
        result = OtherError;
        conn.broken = 1;
        writeLog(kLogApiError, "API recv() from %s failed(%08X/%s) !", host, error, ErrorText(error).text());
        return -1;
      }
      uint32_t events = 0;
      const SocketWaitOutcome waited = waitOn(conn, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, error, events, awaited);
      if (waited != SOCKET_WAIT_READY) {
        if (waited == SOCKET_WAIT_FAILED && !headerComplete && endIfStale(conn)) return -1;
        endReceiveWait(conn, waited, error, events, host, result);
        return -1;
      }
      // Ready: look at the stop flag, then read again.
      continue;
    } else {
      size_t got = 0;
      const TlsIoOutcome io = tlsRead(conn, buffer + used, capacity - used, got, error);
      conn.closedWithoutNotify = io == TLS_IO_CUT ? 1 : 0;
      if (io != TLS_IO_DONE && io != TLS_IO_CLOSED && io != TLS_IO_CUT) {
        if (io == TLS_IO_FAILED && !headerComplete && endIfStale(conn)) return -1;
        if (settleStall(conn, stallOf(io), kReceiveTimeoutLine, host, result))
          writeLog(kLogApiError, "API BIO_read() from %s failed(%08X/%s) !", host, error, ErrorText(error).text());
        return -1;
      }
      n = int64_t(got);
      if (n > 0) writeLog(kLogProgress, "BIO_read %d", int(n));
      if (stopped()) {
        conn.broken = 1;
        return -1;
      }
    }
    break;
  }

  if (n == 0 && !headerComplete && endIfStale(conn)) return -1;
  if (n > 0) conn.reused = 0;
  used += uint32_t(n);
  buffer[used] = '\0';
  if (n == 0) {
    // A peer that closed can carry no further request.
    conn.peerClosed = 1;
    if (!headerComplete) {
      conn.broken = 1;
      result = OtherError;
      writeLog(kLogError, "Connection is closed before receive response from %s !", host);
      return -1;
    }
    return 0;
  }
  writeLog(kLogStatusOnly, "Receiving from %s", host);
  return int32_t(n);
}

int64_t receiveToPipe(Connection& conn, SocketFilePipe& pipe, size_t length, const char* host, int32_t& result) {
  for (;;) {
    if (stopped()) {
      conn.broken = 1;
      return -1;
    }
    uint32_t error = 0;
    const int64_t n = socketToPipe(pipe, conn.sock, length, error);
    if (n > 0) {
      conn.reused = 0;
      writeLog(kLogStatusOnly, "Receiving from %s", host);
      return n;
    }
    if (n == 0) {
      conn.peerClosed = 1;
      return 0;
    }
    if (n == kSocketCannotSplice) return n;
    if (error != kSocketWouldBlock) {
      result = OtherError;
      conn.broken = 1;
      writeLog(kLogApiError, "API recv() from %s failed(%08X/%s) !", host, error, ErrorText(error).text());
      return -1;
    }
    uint32_t events = 0;
    const SocketWaitOutcome waited = waitOn(conn, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, error, events);
    if (waited != SOCKET_WAIT_READY) {
      endReceiveWait(conn, waited, error, events, host, result);
      return -1;
    }
  }
}
