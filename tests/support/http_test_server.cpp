// The scriptable loopback HTTP server of the scenario tests: one accepting thread and one thread
// per connection, each playing its script over a non-blocking socket that it waits on in short
// slices, so stop() ends every pause, stall and read promptly and joins everything.
#include "support/http_test_server.h"

// <chrono> itself is left out: its C++20 unit suffixes have no code page 932 form, and the
// Windows build compiles literals to that code page. The clock types come with <condition_variable>.
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The longest a wait on a socket lasts before the stop flag is looked at again.
constexpr int kSliceMs = 10;
// Both platforms share this value for a missing socket: wrap() turns the platform's own failure
// value into it, so the code further down compares against one constant only.
constexpr intptr_t kNoSocket = -1;

// The socket address of a numeric IPv4 ("127.0.0.1") or IPv6 ("::1") host and a port.
bool socketAddressOf(const char* host, uint16_t port, sockaddr_storage& address, socklen_t& length) {
  // The zeroing also clears the fields not set below, such as the IPv6 scope and flow label. Only
  // numeric addresses parse, because no lookup is made: "localhost" returns false. The length
  // handed back is that of the chosen family's structure, not of the larger storage.
  address = sockaddr_storage{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
    return true;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_pton(AF_INET, host, &v4->sin_addr) != 1) return false;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  length = sizeof *v4;
  return true;
}

// --- A thin layer over BSD sockets and Winsock 2 ---
#ifdef _WIN32
void netStartup() {
  WSADATA data;
  // Winsock counts its startups, so every server and client can make this call for itself,
  // provided each one is matched by a netCleanup(), as the constructors and destructors do.
  WSAStartup(MAKEWORD(2, 2), &data);
}
void netCleanup() { WSACleanup(); }
SOCKET raw(intptr_t s) { return static_cast<SOCKET>(s); }
intptr_t wrap(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<intptr_t>(s); }
void closeSocket(intptr_t s) { closesocket(raw(s)); }
bool setNonBlocking(intptr_t s) {
  u_long on = 1;
  return ioctlsocket(raw(s), FIONBIO, &on) == 0;
}
bool lastWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
// 1 ready, 0 time ran out, -1 failure. The socket goes into one set only: a reset or a close
// shows as readable (the receive then tells which) and as writable. Wine 8's server asserts and
// dies when one socket stands in two sets of a select that runs out of time after the other
// side closed between its looks at the two entries, which took every program of the prefix
// with it.
int waitSocket(intptr_t s, bool forWrite, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(raw(s), &set);
  // The limit is split into seconds and microseconds: 10 ms becomes {0, 10000} and 1500 ms becomes
  // {1, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}
long sendSome(intptr_t s, const char* p, size_t n) { return send(raw(s), p, static_cast<int>(n), 0); }
long receiveSome(intptr_t s, char* p, size_t n) { return recv(raw(s), p, static_cast<int>(n), 0); }
void shutdownWriting(intptr_t s) { shutdown(raw(s), SD_SEND); }
#else
void netStartup() {}
void netCleanup() {}
int raw(intptr_t s) { return static_cast<int>(s); }
intptr_t wrap(int s) { return s < 0 ? kNoSocket : s; }
void closeSocket(intptr_t s) { ::close(raw(s)); }
bool setNonBlocking(intptr_t s) {
  // The flags are read first so that setting O_NONBLOCK leaves the socket's other flags as they
  // were.
  int flags = fcntl(raw(s), F_GETFL, 0);
  return flags >= 0 && fcntl(raw(s), F_SETFL, flags | O_NONBLOCK) == 0;
}
// An interrupted call counts as "would block" too, so callers go round their loop again instead of
// taking a signal for a lost peer.
bool lastWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
int waitSocket(intptr_t s, bool forWrite, int ms) {
  pollfd p{raw(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int n = poll(&p, 1, ms);
  // A signal is reported as time running out, which sends the caller back to its stop flag or
  // deadline. An error or hang-up on the socket makes poll() return 1, so it counts as ready here
  // and the following send or receive finds out what happened.
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n > 0 ? 1 : 0;
}
// Without MSG_NOSIGNAL, sending to a peer that has already closed would raise SIGPIPE and by
// default end the whole test program. With it the call just returns an error.
long sendSome(intptr_t s, const char* p, size_t n) { return ::send(raw(s), p, n, MSG_NOSIGNAL); }
long receiveSome(intptr_t s, char* p, size_t n) { return ::recv(raw(s), p, n, 0); }
void shutdownWriting(intptr_t s) { ::shutdown(raw(s), SHUT_WR); }
#endif

// Lingering switched on with a time of zero makes the close abort the connection: the peer gets a
// reset instead of an orderly end of stream, and unsent data is dropped.
void closeWithReset(intptr_t s) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(raw(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  closeSocket(s);
}

// The Content-Length of a request head, 0 when it has none. Names compared without case,
// only where a line starts.
size_t requestBodyLength(std::string_view head) {
  // The leading CR LF ties the match to the start of a line, so "X-Content-Length:" is not taken
  // for it. The request line has no CR LF before it and can therefore never match. The 1
  // subtracted below is the terminating zero of the literal.
  static const char kName[] = "\r\ncontent-length:";
  const size_t nameLength = sizeof kName - 1;
  for (size_t at = 0; at + nameLength <= head.size(); ++at) {
    size_t i = 0;
    while (i < nameLength) {
      char c = head[at + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kName[i]) break;
      ++i;
    }
    if (i != nameLength) continue;
    size_t p = at + nameLength;
    while (p < head.size() && (head[p] == ' ' || head[p] == '\t')) ++p;
    size_t value = 0;
    while (p < head.size() && head[p] >= '0' && head[p] <= '9')
      value = value * 10 + static_cast<size_t>(head[p++] - '0');
    // The first matching header decides. "Content-Length: 42" gives 42, reading stops at the first
    // character that is not a digit, and a value without digits gives 0.
    return value;
  }
  return 0;
}

// The empty line that ends a head is left out on purpose: callers still add their own framing
// header, or close the head themselves as responseHead() does.
std::string joinHeaders(std::string_view statusLine, const std::vector<std::string>& headers) {
  std::string out(statusLine);
  out += "\r\n";
  for (const std::string& h : headers) {
    out += h;
    out += "\r\n";
  }
  return out;
}

}  // namespace

// --- Scripts and response builders ---

ServerScript& ServerScript::expectRequest() {
  // A step holds its kind, its bytes, its milliseconds and its callback, in that order. Building a
  // script only records steps; nothing touches a socket until serve() plays them.
  steps_.push_back({ServerStep::Kind::ReadRequest, {}, 0, {}});
  return *this;
}
ServerScript& ServerScript::send(std::string bytes) {
  steps_.push_back({ServerStep::Kind::Send, std::move(bytes), 0, {}});
  return *this;
}
ServerScript& ServerScript::sendInPieces(std::string_view bytes, size_t pieceSize, int pauseMs) {
  // A piece size of 0 would never advance the loop, so it is raised to 1. "abcde" in pieces of 2
  // becomes send "ab", pause, send "cd", pause, send "e": pauses stand only between pieces. Empty
  // input adds no step.
  if (pieceSize == 0) pieceSize = 1;
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    if (at > 0) pause(pauseMs);
    send(std::string(bytes.substr(at, pieceSize)));
  }
  return *this;
}
ServerScript& ServerScript::pause(int ms) {
  steps_.push_back({ServerStep::Kind::Pause, {}, ms, {}});
  return *this;
}
ServerScript& ServerScript::close() {
  steps_.push_back({ServerStep::Kind::Close, {}, 0, {}});
  return *this;
}
ServerScript& ServerScript::reset() {
  steps_.push_back({ServerStep::Kind::Reset, {}, 0, {}});
  return *this;
}
ServerScript& ServerScript::stall(int ms) {
  steps_.push_back({ServerStep::Kind::Stall, {}, ms, {}});
  return *this;
}
ServerScript& ServerScript::shutdownWrite() {
  steps_.push_back({ServerStep::Kind::ShutdownWrite, {}, 0, {}});
  return *this;
}
ServerScript& ServerScript::respond(std::string response) { return expectRequest().send(std::move(response)); }
// The callback runs on the connection's thread once a whole request has been read, and its return
// value is sent as it stands, so it must supply the status line, the headers and the framing.
ServerScript& ServerScript::answer(std::function<std::string(const std::string& request)> answer) {
  ServerStep step{ServerStep::Kind::Answer, {}, 0, {}};
  step.answer = std::move(answer);
  steps_.push_back(std::move(step));
  return *this;
}

// No length is announced here. A caller that sends a body after this head gives Content-Length
// among the headers, which also lets a test promise more bytes than it sends.
std::string responseHead(std::string_view statusLine, const std::vector<std::string>& headers) {
  return joinHeaders(statusLine, headers) + "\r\n";
}

std::string responseWithBody(std::string_view statusLine, const std::vector<std::string>& headers,
                             std::string_view body) {
  std::string out = joinHeaders(statusLine, headers);
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

std::string okResponse(std::string_view body, const std::vector<std::string>& headers) {
  return responseWithBody("HTTP/1.1 200 OK", headers, body);
}

std::string chunkedBody(const std::vector<BodyChunk>& chunks, const std::vector<std::string>& trailers) {
  std::string out;
  for (const BodyChunk& c : chunks) {
    char size[32];
    // The size is written in hexadecimal, so 26 bytes of data give "1a". The extension follows
    // directly and must bring its own semicolon. A chunk with empty data is written as size 0,
    // which a reader takes for the end of the body.
    std::snprintf(size, sizeof size, "%zx", c.data.size());
    out += size;
    out += c.extension;
    out += "\r\n";
    out += c.data;
    out += "\r\n";
  }
  out += "0\r\n";
  for (const std::string& t : trailers) {
    out += t;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string chunkedResponse(std::string_view statusLine, const std::vector<std::string>& headers,
                            const std::vector<BodyChunk>& chunks, const std::vector<std::string>& trailers) {
  std::string out = joinHeaders(statusLine, headers);
  out += "Transfer-Encoding: chunked\r\n\r\n";
  out += chunkedBody(chunks, trailers);
  return out;
}

std::string oversizedHead(size_t size, bool terminated) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  const size_t tail = terminated ? 2 : 0;  // the final CR LF that makes the empty line
  // Filler lines of at most 1000 bytes each: "X-Filler: aaaa...\r\n".
  while (out.size() + tail < size) {
    // The room left is below 14 only on the first pass, since the line lengths chosen below leave
    // either nothing or at least 14. The padding then lands in the status line: a terminated head
    // of 25 bytes has 6 to spare after the 17 of that line, which becomes "HTTP/1.1 200 OKbbbbbb".
    size_t room = size - tail - out.size();
    if (room < 14) {
      // Too little room for another header line: pad the last line's value instead.
      out.insert(out.size() - 2, room, 'b');
      break;
    }
    size_t line = room > 1000 ? 1000 : room;
    // For a terminated head of 1029 bytes the room is 1010. A line of 1000 would leave 10, too few
    // for another, so this one takes 996 and the last takes 14.
    if (room > 1000 && room - 1000 < 14) line = room - 14;  // leave room for a last full line
    out += "X-Filler: ";
    // The 12 bytes subtracted are the 10 of "X-Filler: " and the closing CR LF.
    out.append(line - 12, 'a');
    out += "\r\n";
  }
  if (terminated) out += "\r\n";
  // This cuts only when the size asked for is smaller than the fixed parts. A terminated head
  // needs at least 19 bytes, 17 for the status line and 2 for the empty line; below that its end
  // is lost.
  out.resize(size);
  return out;
}

// --- The server ---

struct HttpTestServer::Connection {
  // The socket is used and closed by the connection's own thread alone, so it needs no lock.
  intptr_t socket = kNoSocket;
  ServerScript script;
  bool routed = false;      // plays the routes, request by request
  ConnectionRecord record;  // guarded by the server's mutex
  std::thread thread;
};

HttpTestServer::HttpTestServer() { netStartup(); }

HttpTestServer::~HttpTestServer() {
  stop();
  netCleanup();
}

void HttpTestServer::addConnection(ServerScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each script serves one connection, in the order added. These are used up before the repeat
  // script or the routes get a turn.
  scripts_.push_back(std::move(script));
}

void HttpTestServer::setRepeatScript(ServerScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike a queued script this one is copied for each connection and stays in force until
  // replaced. While it is set, routes are not reached.
  repeatScript_ = std::make_unique<ServerScript>(std::move(script));
}

void HttpTestServer::setRoute(const std::string& path, ServerScript steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The steps start after the request has been read, so a route that began with expectRequest()
  // would wait for a second request before answering the first. A path set twice is answered by
  // the later entry.
  routes_.emplace_back(path, std::move(steps));
}

void HttpTestServer::setRouter(std::function<ServerScript(const std::string& request)> router) {
  std::lock_guard<std::mutex> lock(mutex_);
  router_ = std::move(router);
}

std::vector<std::string> HttpTestServer::routeEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return routeEvents_;
}

int HttpTestServer::mostOpenConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostOpen_;
}

int HttpTestServer::start(const char* host, uint16_t port) {
  // A running server refuses a second start and stays as it is. Every failure below also returns 0
  // and leaves no socket open.
  if (started_) return 0;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  if (!socketAddressOf(host, port, address, addressLength)) return 0;
  intptr_t s = wrap(socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (s == kNoSocket) return 0;
  int on = 1;
#ifndef _WIN32
  // On POSIX systems this lets a fixed port be bound again while old connections linger. On
  // Windows the same option would let two sockets share a port, so it is left out there.
  setsockopt(raw(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  // An IPv6 listener takes IPv6 only, so that a test of one family never sees the other's peers.
  if (address.ss_family == AF_INET6)
    setsockopt(raw(s), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
  socklen_t length = sizeof address;
  // getsockname() overwrites the address with the one really bound. With port 0 the system picks a
  // free port, and this is how port_ learns which.
  if (bind(raw(s), reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 || listen(raw(s), 16) != 0 ||
      !setNonBlocking(s) || getsockname(raw(s), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(s);
    return 0;
  }
  listener_ = s;
  port_ = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  host_ = host;
  // The flag is cleared before the thread starts; otherwise a server started again after stop()
  // would leave its accept loop at once.
  stopping_ = false;
  started_ = true;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return 1;
}

void HttpTestServer::stop() {
  if (!started_) return;
  {
    // The flag is set under the mutex so that a thread in sleepUnlessStopped() cannot test it,
    // miss the notification and then sleep out its full time. stop() must not be called from a
    // router or answer callback, because those run on threads that are joined here.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  // The accepting thread has ended, so the list of connections no longer grows.
  for (auto& c : connections_) {
    if (c->thread.joinable()) c->thread.join();
  }
  // The listener is closed only after the accepting thread, which waits on it, has ended. The
  // connection records are kept, so tests can still read them after stop().
  if (listener_ != kNoSocket) closeSocket(listener_);
  listener_ = kNoSocket;
  started_ = false;
}

std::string HttpTestServer::authority() const {
  // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
  // port: "::1" with port 8080 gives "[::1]:8080".
  const bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string HttpTestServer::url(std::string_view path) const { return "http://" + authority() + std::string(path); }

void HttpTestServer::acceptLoop() {
  while (!stopping_) {
    int ready = waitSocket(listener_, false, kSliceMs);
    if (ready <= 0) continue;
    // The listener is non-blocking, so if the peer has gone between the wait and this call,
    // accept() fails and the loop goes on instead of hanging past a stop.
    intptr_t s = wrap(accept(raw(listener_), nullptr, nullptr));
    if (s == kNoSocket) continue;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode. In blocking
    // mode a send to a peer that stops reading could keep stop() from joining the thread.
    setNonBlocking(s);
    auto connection = std::make_unique<Connection>();
    connection->socket = s;
    // The plain pointer stays valid while the list grows, because the list owns the object through
    // a unique_ptr and moves only that.
    Connection* c = connection.get();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!scripts_.empty()) {
        c->script = std::move(scripts_.front());
        scripts_.pop_front();
      } else if (repeatScript_) {
        c->script = *repeatScript_;
      } else if (!routes_.empty() || router_) {
        c->routed = true;
      } else {
        // With nothing set up for it, the connection is closed as soon as its thread runs.
        c->script.close();
      }
      connections_.push_back(std::move(connection));
      if (++openConnections_ > mostOpen_) mostOpen_ = openConnections_;
    }
    changed_.notify_all();
    // The thread member is set without the lock, after the entry is already in the list. That
    // works because only stop() reads it, and stop() first joins the thread running this loop.
    c->thread = std::thread([this, c] { serve(c); });
  }
}

bool HttpTestServer::sleepUnlessStopped(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true when the full time passed and false when the server is stopping. changed_ is also
  // notified for every read and request, so the predicate is what keeps those from cutting a pause
  // short.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

int HttpTestServer::readMore(Connection* c, std::string& pending, int timeoutMs) {
  // A negative limit means no deadline. The result is 1 when bytes were added, 0 when the peer
  // closed or the socket failed, and -1 when time ran out or the server is stopping. The deadline
  // is looked at before each wait, so a limit of 0 returns without reading.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!stopping_) {
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return -1;
    int ready = waitSocket(c->socket, false, kSliceMs);
    if (ready < 0) break;
    if (ready == 0) continue;
    char buffer[16384];
    long n = receiveSome(c->socket, buffer, sizeof buffer);
    if (n < 0 && lastWouldBlock()) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      c->record.received.append(buffer, static_cast<size_t>(n));
    }
    changed_.notify_all();
    return 1;
  }
  // A stop is told apart from a close here, so that shutting the server down does not mark the
  // peer as having closed.
  if (stopping_) return -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c->record.peerClosed = true;
  }
  changed_.notify_all();
  return 0;
}

// Takes one complete request off the front of pending, reading as needed. False when the peer
// closed first or the server is stopping.
bool HttpTestServer::readRequest(Connection* c, std::string& pending) {
  size_t headEnd;
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    if (readMore(c, pending, -1) <= 0) return false;
  }
  // The part passed on keeps the CR LF of the last header line but not the empty line. With a
  // Content-Length of 5 the request is headEnd + 4 + 5 bytes long, and the loop below reads until
  // that many are there.
  size_t total = headEnd + 4 + requestBodyLength(std::string_view(pending).substr(0, headEnd + 2));
  while (pending.size() < total) {
    if (readMore(c, pending, -1) <= 0) return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c->record.requests.push_back(pending.substr(0, total));
    // Requests are kept twice: per connection, and in one list for the whole server in the order
    // they were completed.
    requests_.push_back(pending.substr(0, total));
  }
  changed_.notify_all();
  // Bytes past this request stay in pending, so requests sent back to back are taken one at a time
  // by later calls.
  pending.erase(0, total);
  return true;
}

void HttpTestServer::serve(Connection* c) {
  std::string pending;  // bytes read but not yet taken by a request
  bool open = true;     // false once the socket is closed
  bool alive = true;    // false once the peer is gone or sending failed
  auto sendBytes = [&](const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size() && !stopping_) {
      long n = sendSome(c->socket, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (n < 0 && lastWouldBlock()) {
        // A full send buffer is waited out one slice at a time, so a peer that does not read
        // cannot hold up stop(). A send cut off by a stop returns false unless all bytes had gone
        // out.
        if (waitSocket(c->socket, true, kSliceMs) < 0) return false;
      } else {
        return false;
      }
    }
    return at == bytes.size();
  };
  auto play = [&](const ServerStep& step) {
    switch (step.kind) {
      case ServerStep::Kind::ReadRequest:
        alive = readRequest(c, pending);
        break;
      case ServerStep::Kind::Send:
        alive = sendBytes(step.bytes);
        break;
      case ServerStep::Kind::Answer: {
        alive = readRequest(c, pending);
        if (!alive) break;
        std::string request;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          request = c->record.requests.back();
        }
        // The lock is released before the callback runs. The mutex is not recursive, so a callback
        // that asks the server for, say, requestCount() would otherwise deadlock.
        alive = sendBytes(step.answer(request));
        break;
      }
      case ServerStep::Kind::Pause:
        sleepUnlessStopped(step.ms);
        break;
      case ServerStep::Kind::Close:
        closeSocket(c->socket);
        open = false;
        break;
      case ServerStep::Kind::Reset:
        closeWithReset(c->socket);
        open = false;
        break;
      case ServerStep::Kind::Stall: {
        // Reads on (and records) while sending nothing, so a peer that gives up is noticed.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        while (!stopping_) {
          int left = -1;
          if (step.ms >= 0) {
            auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (rest.count() <= 0) break;
            left = static_cast<int>(rest.count());
          }
          if (readMore(c, pending, left) <= 0) {
            // Only this connection's thread sets peerClosed, so it can be read here without the
            // lock. When the stall merely ran out of time, alive stays true and the script goes on
            // with its next step.
            if (c->record.peerClosed) alive = false;
            break;
          }
        }
        break;
      }
      case ServerStep::Kind::ShutdownWrite:
        shutdownWriting(c->socket);
        break;
    }
  };
  if (c->routed) {
    // Request after request, each answered by the steps of its path's route.
    while (open && alive && !stopping_) {
      if (!readRequest(c, pending)) {
        alive = false;
        break;
      }
      std::string request, path;
      ServerScript steps;
      std::function<ServerScript(const std::string&)> router;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        request = c->record.requests.back();
        // In "GET /a.bin HTTP/1.1" the path starts at 4 and the next space is at 10, which gives
        // the six characters "/a.bin".
        const size_t from = request.find(' ') + 1;
        path = request.substr(from, request.find(' ', from) - from);
        // The 404 is the default; a matching route replaces it. The loop does not stop at a match,
        // so the last route set for a path wins.
        steps.send(responseWithBody("HTTP/1.1 404 Not Found", {}, "no route\n"));
        for (const auto& route : routes_)
          if (route.first == path) steps = route.second;
        router = router_;
        routeEvents_.push_back("begin " + path);
      }
      changed_.notify_all();
      // A router overrides the routes and the 404 alike. It is copied under the lock but called
      // outside it, so it may use the server's own methods, and several connections may be in it
      // at once.
      if (router) steps = router(request);
      for (const ServerStep& step : steps.steps()) {
        if (!open || !alive || stopping_) break;
        play(step);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        routeEvents_.push_back("end " + path);
      }
      changed_.notify_all();
    }
  }
  // A routed connection was given no script, so this loop has nothing to play for it.
  for (const ServerStep& step : c->script.steps()) {
    if (!open || !alive || stopping_) break;
    play(step);
  }
  if (open) {
    // The script is over: end the stream and read on until the peer closes, recording any
    // further requests, so that a reused connection shows up in the records.
    shutdownWriting(c->socket);
    while (alive && !stopping_) alive = readRequest(c, pending);
    closeSocket(c->socket);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is set after the socket has been closed, so a test that returns from waitForFinished()
    // knows the server's side of the connection is gone.
    c->record.finished = true;
    --openConnections_;
  }
  changed_.notify_all();
}

int HttpTestServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size());
}

int HttpTestServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(requests_.size());
}

std::vector<std::string> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string HttpTestServer::request(int i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index out of range gives an empty string instead of failing, so a test that must have a
  // request should check requestCount() first.
  if (i < 0 || static_cast<size_t>(i) >= requests_.size()) return {};
  return requests_[static_cast<size_t>(i)];
}

ConnectionRecord HttpTestServer::connection(int i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i < 0 || static_cast<size_t>(i) >= connections_.size()) return {};
  // The record is copied under the lock, so it is a snapshot: later traffic does not show in it.
  return connections_[static_cast<size_t>(i)]->record;
}

bool HttpTestServer::waitForRequests(int n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= static_cast<size_t>(n); });
}

bool HttpTestServer::waitForConnections(int n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return connections_.size() >= static_cast<size_t>(n); });
}

bool HttpTestServer::waitForFinished(int n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // The first n connections in the order accepted must have finished. If the second ends while
    // the first is still open, waiting for 1 goes on.
    if (connections_.size() < static_cast<size_t>(n)) return false;
    for (int i = 0; i < n; ++i) {
      if (!connections_[static_cast<size_t>(i)]->record.finished) return false;
    }
    return true;
  });
}

// --- The test client ---

TestClient::TestClient() { netStartup(); }

TestClient::~TestClient() {
  close();
  netCleanup();
}

bool TestClient::connect(const char* host, uint16_t port) {
  close();
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!socketAddressOf(host, port, address, length)) return false;
  intptr_t s = wrap(socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (s == kNoSocket) return false;
  // The connect itself is made while the socket still blocks, so its result is known at once. Only
  // then does the socket become non-blocking for the sliced waits of sendAll() and receive().
  if (::connect(raw(s), reinterpret_cast<const sockaddr*>(&address), length) != 0 || !setNonBlocking(s)) {
    closeSocket(s);
    return false;
  }
  socket_ = s;
  peerClosed_ = false;
  return true;
}

bool TestClient::sendAll(std::string_view bytes) {
  size_t at = 0;
  // There is no time limit: with a peer that stays connected but stops reading, this keeps
  // waiting. Without a connection it returns true for empty input only.
  while (socket_ != kNoSocket && at < bytes.size()) {
    long n = sendSome(socket_, bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && lastWouldBlock()) {
      if (waitSocket(socket_, true, kSliceMs) < 0) return false;
    } else {
      return false;
    }
  }
  return at == bytes.size();
}

std::string TestClient::receive(size_t count, int timeoutMs) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The result may be shorter than count when time runs out or the peer closes. Once a close is
  // seen, further calls return nothing until the next connect().
  while (socket_ != kNoSocket && !peerClosed_ && out.size() < count && std::chrono::steady_clock::now() < deadline) {
    int ready = waitSocket(socket_, false, kSliceMs);
    if (ready < 0) break;
    if (ready == 0) continue;
    char buffer[16384];
    // No more than the missing bytes are asked for: with count 5 and 3 received, want is 2.
    // Anything beyond stays in the socket for the next call.
    size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
    long n = receiveSome(socket_, buffer, want);
    if (n < 0 && lastWouldBlock()) continue;
    if (n <= 0) {
      peerClosed_ = true;  // an orderly close or a reset
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// The largest size_t serves as a count that is not reached, so only a close, a socket failure or
// the time limit ends the read.
std::string TestClient::receiveUntilClosed(int timeoutMs) { return receive(static_cast<size_t>(-1), timeoutMs); }

void TestClient::close() {
  if (socket_ != kNoSocket) closeSocket(socket_);
  socket_ = kNoSocket;
}
