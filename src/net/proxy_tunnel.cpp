// The CONNECT tunnel: composes the request to the proxy, sends it under the transport's
// waits, reads the proxy's answer head until its blank line and accepts only status 200.
#include "net/proxy_tunnel.h"

#include <cstring>
#include <memory>

#include "config/fetch_options.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "diag/secret_mask.h"
#include "front/front.h"
#include "net/status_line.h"
#include "net/timed_io.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "text/credentials.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

constexpr uint16_t kHttpsPort = 443;

bool headerLogOn() { return headerLogWanted() != 0; }

int fail(Connection& conn, int32_t& result, int32_t code) {
  result = code;
  conn.broken = 1;
  return 0;
}

bool hasLineBreak(const char* text) { return text && (findChar(text, '\r') || findChar(text, '\n')); }

// Sends the whole request, waiting for the socket to take it.
int sendRequest(Connection& conn, const char* request, size_t length, const char* proxyHost, int32_t& result) {
  size_t sent = 0;
  while (sent < length) {
    uint32_t error = 0, events = 0;
    const SocketWaitOutcome waited =
        socketWait(conn.sock, SOCKET_EVENT_WRITE, runState.stopRequested, netTimeoutMs, events, error);
    if (waited != SOCKET_WAIT_READY) return endSendWait(conn, waited, error, proxyHost, result);
    if (runState.stopRequested.load()) {
      conn.broken = 1;
      return 0;
    }
    const int64_t n = socketSend(conn.sock, request + sent, length - sent, error);
    if (n < 0) {
      if (error == kSocketWouldBlock) continue;
      writeLog(kLogApiError, "API send(,%s,,) to %s failed(%08X/%s) !", request, proxyHost, error,
               ErrorText(error).text());
      return fail(conn, result, OtherError);
    }
    sent += size_t(n);
  }
  return 1;
}

// Receives the proxy's answer into buffer (kRequestBufferSize + 1 bytes, kept terminated)
// until it holds CR LF CR LF, the proxy closes, or the buffer is full. Sets used; 1 when
// the receiving itself went well (the caller then looks for the blank line), 0 on failure.
int receiveAnswer(Connection& conn, char* buffer, uint32_t& used, const char* proxyHost, int32_t& result) {
  used = 0;
  buffer[0] = '\0';
  const uint64_t start = tickMs();
  while (used < kRequestBufferSize && !findText(buffer, "\r\n\r\n")) {
    const uint64_t elapsed = tickMs() - start;
    const uint32_t limit = elapsed >= netTimeoutMs ? 0 : uint32_t(netTimeoutMs - elapsed);
    uint32_t error = 0, events = 0;
    SocketWaitOutcome waited = SOCKET_WAIT_TIMED_OUT;
    if (limit > 0)
      waited =
          socketWait(conn.sock, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, runState.stopRequested, limit, events, error);
    if (waited != SOCKET_WAIT_READY) return endReceiveWait(conn, waited, error, events, proxyHost, result);
    const int64_t n = socketReceive(conn.sock, buffer + used, kRequestBufferSize - used, error);
    if (n < 0) {
      if (error == kSocketWouldBlock) continue;
      writeLog(kLogApiError, "API recv() from %s failed(%08X/%s) !", proxyHost, error, ErrorText(error).text());
      return fail(conn, result, OtherError);
    }
    if (n == 0) break;  // closed: what arrived is the whole answer
    used += uint32_t(n);
    buffer[used] = '\0';
  }
  return 1;
}

}  // namespace

int openTunnel(Connection& conn, const Peer& target, const char* proxyHost, int32_t& result) {
  std::unique_ptr<char[]> buffer(new char[kRequestBufferSize + 1]);
  const char* agent = userAgentText(fetchOptions);
  // The tunnel is asked for before the request is composed and checked, so a line break in
  // the host or the agent is refused here: it would add lines of its own to the proxy's head.
  const char* refused = hasLineBreak(target.host) ? "Host" : hasLineBreak(agent) ? "User-Agent" : nullptr;
  if (refused) {
    writeLog(kLogError, "Refused control character in %s !", refused);
    return fail(conn, result, OtherError);
  }
  static_assert(2 * kUriSize + kLongTextSize + kLongTextSize / 2 + 256 < kRequestBufferSize,
                "a CONNECT request always fits");
  // Host names the same authority as the request line, its port left out only when it is
  // the https default.
  char hostPort[8] = "";
  if (target.port != kHttpsPort) formatText(hostPort, sizeof hostPort, ":%hu", target.port);
  // The proxy's own credentials from the proxy option's userinfo.
  char authorization[kLongTextSize / 2] = "";
  const char* proxyInfo = nullptr;
  size_t proxyLength = 0;
  char basic[sizeof authorization - 64];
  if (findUserinfo(fetchOptions.proxy, proxyInfo, proxyLength) &&
      basicCredentials(proxyInfo, proxyLength, basic, sizeof basic))
    formatText(authorization, sizeof authorization, "Proxy-Authorization: Basic %s\r\n", basic);
  formatText(buffer.get(), kRequestBufferSize + 1,
             "CONNECT %s:%hu HTTP/1.0\r\nHost: %s%s\r\nContent-Length: 0\r\nUser-Agent: %s\r\n"
             "%sProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n",
             target.host, target.port, target.host, hostPort, agent, authorization);
  if (!sendRequest(conn, buffer.get(), strlen(buffer.get()), proxyHost, result)) return 0;
  if (headerLogOn()) {
    maskSecrets(buffer.get());  // the request is sent: its copy in the buffer is the log's now
    flattenLineEnds(buffer.get());
    writeLog(kLogHeader, "Request proxy {%s}", buffer.get());
  }

  uint32_t used = 0;
  if (!receiveAnswer(conn, buffer.get(), used, proxyHost, result)) return 0;
  char* answer = buffer.get();
  char* end = const_cast<char*>(findText(answer, "\r\n\r\n"));
  if (headerLogOn()) {
    maskSecrets(answer);
    flattenLineEnds(answer);
    writeLog(kLogHeader, "Response proxy {%s}", answer);
  }
  if (!end) {
    writeLog(kLogError, "Proxy response header doesn't terminate !");
    return fail(conn, result, OtherError);
  }
  end[2] = '\0';
  if (!startsWithNoCase(answer, "HTTP")) {
    writeLog(kLogError, "Proxy response header doesn't begin 'HTTP' !");
    return fail(conn, result, OtherError);
  }
  // A status line without a three-digit code is no 200 either.
  int32_t status = 0;
  readStatusLine(answer, strlen(answer), status);
  if (status != 200) {
    writeLog(kLogError, "Proxy response not 200 !");
    // A refusal of the request itself (407 and the other 4xx) is the same on every attempt.
    if (status >= 400 && status <= 499) conn.failedForGood = 1;
    return fail(conn, result, OtherError);
  }
  return 1;
}
