// A small scriptable HTTP server for the scenario tests: it listens on a loopback address, plays
// one script per accepted connection byte for byte (sends, pauses, early closes, stalls) and
// records the exact request bytes each connection received, so tests can assert them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One thing the server does on a connection.
struct ServerStep {
  enum class Kind {
    ReadRequest,    // read one request head (up to the empty line) and its Content-Length body
    Send,           // send `bytes` exactly as given
    Pause,          // wait `ms` milliseconds (cut short by stop())
    Close,          // close the socket at once (an early close; unread request bytes turn it into a reset)
    Reset,          // close with SO_LINGER 0, so the peer sees a reset
    Stall,          // keep the socket open sending nothing for `ms` (-1: until stop() or the peer closes)
    ShutdownWrite,  // half-close: the peer sees the end of the stream, the server still reads
    Answer,         // read one request and send what `answer` makes of it
  };
  Kind kind = Kind::Send;
  std::string bytes;
  int ms = 0;
  std::function<std::string(const std::string& request)> answer;
};

// The steps for one connection, played in order. When the steps run out without a Close or
// Reset, the server shuts down its writing side and reads on until the peer closes (or stop()),
// recording whatever else arrives.
class ServerScript {
 public:
  ServerScript& expectRequest();
  ServerScript& send(std::string bytes);
  // Sends `bytes` in pieces of `pieceSize` bytes with a pause of `pauseMs` after each but the last.
  ServerScript& sendInPieces(std::string_view bytes, size_t pieceSize, int pauseMs);
  ServerScript& pause(int ms);
  ServerScript& close();
  ServerScript& reset();
  ServerScript& stall(int ms = -1);
  ServerScript& shutdownWrite();
  // expectRequest() followed by send(response): one exchange. Chain it for keep-alive.
  ServerScript& respond(std::string response);
  // Reads one request and sends what answer returns for it (called on the server's thread;
  // the request is its head with the empty line, then its body).
  ServerScript& answer(std::function<std::string(const std::string& request)> answer);

  const std::vector<ServerStep>& steps() const { return steps_; }
  std::vector<ServerStep>& steps() { return steps_; }

 private:
  std::vector<ServerStep> steps_;
};

// What one accepted connection has seen so far.
struct ConnectionRecord {
  std::string received;               // every byte read from the peer, in order
  std::vector<std::string> requests;  // each complete request: head with its empty line, then body
  bool peerClosed = false;            // the peer closed (or reset) its side
  bool finished = false;              // the script is over and the socket is closed
};

// Response builders. Header lines are given without their CR LF.
// "HTTP/1.1 200 OK" + headers + empty line.
std::string responseHead(std::string_view statusLine, const std::vector<std::string>& headers = {});
// The head with "Content-Length: <body size>" appended to the headers, then the body.
std::string responseWithBody(std::string_view statusLine, const std::vector<std::string>& headers,
                             std::string_view body);
// "HTTP/1.1 200 OK" with the given headers and a Content-Length body.
std::string okResponse(std::string_view body, const std::vector<std::string>& headers = {});

// One chunk of a chunked body; `extension` follows the size as it stands (for example ";name=x").
struct BodyChunk {
  std::string data;
  std::string extension;
};
// The chunks with lower-case hexadecimal sizes, the last chunk "0", the trailer lines, the empty line.
std::string chunkedBody(const std::vector<BodyChunk>& chunks, const std::vector<std::string>& trailers = {});
// The head with "Transfer-Encoding: chunked" appended to the headers, then chunkedBody().
std::string chunkedResponse(std::string_view statusLine, const std::vector<std::string>& headers,
                            const std::vector<BodyChunk>& chunks, const std::vector<std::string>& trailers = {});
// Exactly `size` bytes of a response head: a status line and filler header lines. Without
// `terminated` it never contains CR LF CR LF; with it, the last four bytes are CR LF CR LF.
std::string oversizedHead(size_t size, bool terminated = false);

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();  // stop()s
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The n-th accepted connection plays the n-th script added (also after start()).
  void addConnection(ServerScript script);
  // Played by every connection beyond the added ones. Without it such connections are closed at once.
  void setRepeatScript(ServerScript script);

  // Listens on host (a numeric loopback address: "127.0.0.1", "127.0.0.2", or "::1" for IPv6)
  // at port (0: any free one) and starts serving. 1 on success, 0 when the socket cannot be
  // set up (on a system without IPv6 loopback, "::1" gives 0).
  int start(const char* host = "127.0.0.1", uint16_t port = 0);
  // Ends stalls and pauses, closes every socket and joins all threads. Records stay readable.
  void stop();

  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // "<host>:<port>", an IPv6 host in brackets ("[::1]:8080"), as a URI and a Host header write it.
  std::string authority() const;
  // "http://<authority><path>"; path should begin with '/'.
  std::string url(std::string_view path) const;

  int connectionCount() const;
  int requestCount() const;
  // Every complete request in the order of arrival, over all connections.
  std::vector<std::string> requests() const;
  // The i-th request, or "" when there is none yet.
  std::string request(int i) const;
  // A copy of connection i's record; an empty record when there is none.
  ConnectionRecord connection(int i) const;

  // Each waits until the count reaches n or timeoutMs runs out; true when it was reached.
  bool waitForRequests(int n, int timeoutMs) const;
  bool waitForConnections(int n, int timeoutMs) const;
  // Waits until connections 0..n-1 have all finished.
  bool waitForFinished(int n, int timeoutMs) const;

 private:
  struct Connection;
  void acceptLoop();
  void serve(Connection* connection);
  bool sleepUnlessStopped(int ms);
  // Reads from the connection into its pending bytes; 1 bytes arrived, 0 peer closed, -1 stopped or time ran out.
  int readMore(Connection* connection, std::string& pending, int timeoutMs);
  bool readRequest(Connection* connection, std::string& pending);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<ServerScript> scripts_;
  std::unique_ptr<ServerScript> repeatScript_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::string> requests_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  intptr_t listener_ = -1;
  uint16_t port_ = 0;
  std::string host_;
  std::thread acceptThread_;
};

// A plain client socket for tests that talk to the server directly (its own self-test).
class TestClient {
 public:
  TestClient();
  ~TestClient();  // close()s
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connect(const char* host, uint16_t port);
  bool sendAll(std::string_view bytes);
  // Reads until `count` bytes have arrived, the peer closes or timeoutMs runs out; returns what arrived.
  std::string receive(size_t count, int timeoutMs);
  // Reads until the peer closes or timeoutMs runs out.
  std::string receiveUntilClosed(int timeoutMs);
  // The peer has closed its side (seen by a receive).
  bool peerClosed() const { return peerClosed_; }
  void close();

 private:
  intptr_t socket_ = -1;
  bool peerClosed_ = false;
};
