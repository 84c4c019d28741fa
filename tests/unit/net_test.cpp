// The transport against a small loopback listener of the test's own: connect, reuse and
// closing, name resolution with the DNS0 / DNS1 tables, timed send and receive, stops and
// time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "config/fetch_options.h"
#include "diag/log.h"
#include "front/front.h"
#include "net/address_text.h"
#include "net/connection.h"
#include "net/timed_io.h"
#include "net/tls_api.h"
#include "net/tls_session.h"
#include "platform/tls_library.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

std::vector<std::string> statusLines;
int timeoutNotices = 0;

void recordStatus(const char* text) { statusLines.emplace_back(text); }
void recordTimeoutNotice() { ++timeoutNotices; }

bool logged(const std::string& part) {
  for (const auto& line : statusLines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::string hex8(uint32_t code) {
  char text[16];
  snprintf(text, sizeof text, "%08X", code);
  return text;
}

const SocketAddress kLoopback = ipv4Address(127, 0, 0, 1);

// Set when a test's server threads are to give up their waits.
std::atomic<uint32_t> serverClosing{0};
constexpr uint32_t kServerWaitMs = 10000;

// Waits for the socket to be readable (or closed) on behalf of a server thread.
bool serverWait(SocketHandle s) {
  uint32_t events = 0, error = 0;
  return socketWait(s, SOCKET_EVENT_READ, serverClosing, kServerWaitMs, events, error) == SOCKET_WAIT_READY;
}

// A listening socket on 127.0.0.1 and a thread that serves one connection after another
// with the given function.
struct Listener {
  SocketHandle sock = kInvalidSocket;
  uint16_t port = 0;
  std::thread thread;

  Listener() {
    uint32_t error = 0;
    sock = socketListen(kLoopback, 0, port, error);
  }
  ~Listener() { stop(); }

  template <typename Serve>
  void serve(int connections, Serve fn) {
    const SocketHandle listening = sock;
    thread = std::thread([listening, connections, fn] {
      for (int i = 0; i < connections && serverWait(listening); ++i) {
        uint32_t error = 0;
        const SocketHandle c = socketAccept(listening, error);
        if (c == kInvalidSocket) return;
        fn(c);
        socketClose(c, error);
      }
    });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  void stop() {
    serverClosing = 1;
    join();
    uint32_t error = 0;
    if (sock != kInvalidSocket) socketClose(sock, error);
    sock = kInvalidSocket;
  }
};

// Receives what has arrived; 0 when the peer closed or the server gives up.
int64_t serverReceive(SocketHandle c, char* buffer, size_t size) {
  uint32_t error = 0;
  if (!serverWait(c)) return 0;
  return socketReceive(c, buffer, size, error);
}

// Reads until the blank line that ends a request head (or the peer closes).
std::string readHead(SocketHandle c) {
  std::string got;
  char buffer[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    const int64_t n = serverReceive(c, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

// Reads until the peer closes.
void drain(SocketHandle c) {
  char buffer[4096];
  while (serverReceive(c, buffer, sizeof buffer) > 0) {
  }
}

void sendText(SocketHandle c, const std::string& text) {
  uint32_t error = 0;
  socketSend(c, text.data(), text.size(), error);
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t error = 0;
    socketsStart(error);
    resetRunState();
    resetFetchOptions();
    resetLog();
    netTimeoutMs = kNetTimeoutMs;
    statusLines.clear();
    timeoutNotices = 0;
    serverClosing = 0;
    front = FrontEnd{};
    front.setStatus = recordStatus;
    front.timeoutNotice = recordTimeoutNotice;
    setFrontEnd(&front);
    ASSERT_EQ(1, beginRun(conn));
  }
  void TearDown() override {
    endRun(conn);
    closeLog();
    netTimeoutMs = kNetTimeoutMs;
    resetRunState();
    setFrontEnd(nullptr);
    if (!settingsFolder.empty()) std::filesystem::remove_all(settingsFolder);
    uint32_t error = 0;
    socketsStop(error);
  }

  // Opens conn to a listener on 127.0.0.1 and begins receiving into buffer (used, keep and
  // result set up for receiveSome). False when the connection could not be made.
  bool openForReceive(uint16_t port) {
    result = None;
    if (open(conn, http("127.0.0.1", port), nullptr, result) != 1) return false;
    buffer.assign(kRequestBufferSize + 1, 0);
    used = 0;
    keep = 1;
    beginReceive(conn, used);
    return true;
  }
  int32_t result = None;
  std::vector<char> buffer;
  uint32_t used = 0;
  int keep = 1;

  // A settings file with the given text, used by the tables.
  void useSettings(const std::string& text) {
    settingsFolder = makeTempFolder("net");
    ASSERT_FALSE(settingsFolder.empty());
    const std::string path = (settingsFolder / "net.ini").string();
    FILE* f = openFile(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    ASSERT_LT(path.size(), sizeof fetchOptions.settingsFile);
    snprintf(fetchOptions.settingsFile, sizeof fetchOptions.settingsFile, "%s", path.c_str());
  }

  static Peer http(const char* host, uint16_t port) { return Peer{"http", host, port, 0}; }

  Connection conn{};
  FrontEnd front{};
  std::filesystem::path settingsFolder;
};

TEST_F(NetTest, ConnectSendReceive) {
  Listener listener;
  ASSERT_NE(kInvalidSocket, listener.sock);
  std::string received;
  listener.serve(1, [&](SocketHandle c) {
    received = readHead(c);
    sendText(c, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  });

  int32_t result = None;
  ASSERT_EQ(1, open(conn, http("127.0.0.1", listener.port), nullptr, result));
  EXPECT_EQ(None, result);
  EXPECT_TRUE(conn.connected);
  EXPECT_FALSE(conn.tls);
  const std::string portText = std::string(":").append(std::to_string(listener.port));
  EXPECT_TRUE(logged("Create local socket."));
  EXPECT_TRUE(logged("Get host address 127.0.0.1 by 127.0.0.1."));
  EXPECT_TRUE(logged("Connect to 127.0.0.1" + portText + "."));

  std::vector<char> buffer(kRequestBufferSize + 1);
  const char* request = "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  snprintf(buffer.data(), buffer.size(), "%s", request);
  FILE* body = nullptr;
  ASSERT_EQ(1, sendAll(conn, "127.0.0.1", buffer.data(), body, 0, result));
  EXPECT_TRUE(logged("Send http request to 127.0.0.1."));

  uint32_t used = 99;
  int keep = 1;
  beginReceive(conn, used);
  EXPECT_EQ(0u, used);
  while (std::string(buffer.data(), used).find("hello") == std::string::npos) {
    const int32_t n = receiveSome(conn, buffer.data(), used, "127.0.0.1", "a", 0, result);
    ASSERT_GT(n, 0);
  }
  EXPECT_STREQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", buffer.data());
  EXPECT_TRUE(logged("Receiving from 127.0.0.1"));
  // After the head the peer's close ends the body; the connection cannot be kept.
  EXPECT_EQ(0, receiveSome(conn, buffer.data(), used, "127.0.0.1", "a", 1, result));
  EXPECT_EQ(1, conn.peerClosed);  // it carries no further request
  EXPECT_EQ(None, result);
  listener.join();
  EXPECT_EQ(request, received);

  endAttempt(conn, "127.0.0.1", keep);
  EXPECT_TRUE(logged("Close connection to 127.0.0.1."));
  EXPECT_EQ(kInvalidSocket, conn.sock);
  EXPECT_FALSE(conn.connected);
}

TEST_F(NetTest, SendsBodyFileInPiecesAndLogsRequestWithHeaderSwitch) {
  useSettings("");
  const std::string bodyPath = (settingsFolder / "body.bin").string();
  std::string bodyData(40000, 'x');
  for (size_t i = 0; i < bodyData.size(); ++i) bodyData[i] = char('a' + i % 26);
  FILE* f = openFile(bodyPath.c_str(), "wb");
  fwrite(bodyData.data(), 1, bodyData.size(), f);
  fclose(f);
  snprintf(fetchOptions.bodyFile, sizeof fetchOptions.bodyFile, "%s", bodyPath.c_str());
  logSwitches.header = 1;
  // The log line goes into the test's own folder, never the current one.
  snprintf(fetchOptions.logPath, sizeof fetchOptions.logPath, "%s%c", settingsFolder.string().c_str(), kPathSeparator);

  Listener listener;
  std::string received;
  const std::string request = "POST / HTTP/1.1\r\nContent-Length: 40000\r\n\r\n";
  listener.serve(1, [&](SocketHandle c) {
    char buffer[4096];
    while (received.size() < request.size() + bodyData.size()) {
      const int64_t n = serverReceive(c, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, size_t(n));
    }
  });
  int32_t result = None;
  ASSERT_EQ(1, open(conn, http("127.0.0.1", listener.port), nullptr, result));
  std::vector<char> buffer(kRequestBufferSize + 1);
  snprintf(buffer.data(), buffer.size(), "%s", request.c_str());
  FILE* body = openFile(bodyPath.c_str(), "rb");
  ASSERT_EQ(1, sendAll(conn, "127.0.0.1", buffer.data(), body, bodyData.size(), result));
  EXPECT_EQ(nullptr, body);
  listener.join();
  EXPECT_EQ(request + bodyData, received);
  EXPECT_TRUE(logged("Send body file " + bodyPath + " pos=32768/40000."));
  EXPECT_TRUE(logged("Send body file " + bodyPath + " pos=40000/40000."));
  // The request text is rewritten for its one log line.
  EXPECT_STREQ("POST / HTTP/1.1..Content-Length: 40000....", buffer.data());
}

TEST_F(NetTest, BodyFileShorterThanAnnouncedFails) {
  useSettings("");
  const std::string bodyPath = (settingsFolder / "short.bin").string();
  FILE* f = openFile(bodyPath.c_str(), "wb");
  fwrite("12345", 1, 5, f);
  fclose(f);
  Listener listener;
  listener.serve(1, drain);
  int32_t result = None;
  ASSERT_EQ(1, open(conn, http("127.0.0.1", listener.port), nullptr, result));
  char request[] = "POST / HTTP/1.1\r\n\r\n";
  FILE* body = openFile(bodyPath.c_str(), "rb");
  EXPECT_EQ(0, sendAll(conn, "127.0.0.1", request, body, 10, result));
  EXPECT_EQ(OtherError, result);
  EXPECT_EQ(nullptr, body);
  EXPECT_TRUE(conn.broken);
  EXPECT_TRUE(logged("API fread(,,10,)!=5 failed !"));
  endAttempt(conn, "127.0.0.1", 1);  // broken: closed even though it was to be kept
  EXPECT_EQ(kInvalidSocket, conn.sock);
}

TEST_F(NetTest, RefusedConnectIsConnectFailed) {
  uint16_t port;
  {
    Listener closed;  // a port that was free a moment ago and has no listener now
    port = closed.port;
  }
  int32_t result = None;
  EXPECT_EQ(0, open(conn, http("127.0.0.1", port), nullptr, result));
  EXPECT_EQ(ConnectFailed, result);
  const std::string code = hex8(kSocketConnectionRefused);
  EXPECT_TRUE(logged("API connect(127.0.0.1:" + std::to_string(port) + ") failed(" + code + "/") ||
              logged("API WSAAsyncSelect(FD_CONNECT) 127.0.0.1 failed(" + code + "/"));
  EXPECT_FALSE(logged("Connect to"));
  // The failed socket is not used for another connect.
  endAttempt(conn, "127.0.0.1", 1);
  EXPECT_EQ(kInvalidSocket, conn.sock);
}

TEST_F(NetTest, UnknownHostIsUnknownServer) {
  int32_t result = None;
  EXPECT_EQ(0, open(conn, Peer{"http", "nonexistent.invalid", 80, 1}, nullptr, result));
  EXPECT_EQ(UnknownServer, result);
  EXPECT_TRUE(logged("API WSAAsyncGetHostByName(nonexistent.invalid) failed(0/"));
  EXPECT_FALSE(logged("Connect to"));
}

TEST_F(NetTest, HttpsWithoutTlsContextIsOtherError) {
  // A run that finds no TLS library.
  static const TlsLibraryName kNoLibrary[] = {{"korvane-no-such-crypto", "korvane-no-such-ssl", 2}};
  setTlsLibraryPairs(kNoLibrary, 1);
  int32_t result = None;
  EXPECT_EQ(0, open(conn, Peer{"HTTPS", "127.0.0.1", 443, 1}, nullptr, result));
  setTlsLibraryPairs(nullptr, 0);
  EXPECT_EQ(OtherError, result);
  EXPECT_TRUE(logged("SSL context for https could not make !"));
  EXPECT_FALSE(logged("Create local socket."));
}

struct TableCase {
  const char* settings;
  const char* host;
  const char* expectLine;  // null: the connect must fail as an unknown server
};

TEST_F(NetTest, HostTables) {
  Listener listener;
  const std::string port = std::to_string(listener.port);
  const TableCase cases[] = {
      {"[DNS0]\nmyhost.test=127.0.0.1\n", "myhost.test", "Get host address 127.0.0.1 by myhost.test with DNS0."},
      {"[dns0]\nMyHost.Test = 127.0.0.1\n", "myhost.test", "Get host address 127.0.0.1 by myhost.test with DNS0."},
      {"[DNS0]\nmyhost.test=383.0.0.1\n", "myhost.test", "Get host address 127.0.0.1 by myhost.test with DNS0."},
      {"[DNS0]\nnonexistent.invalid=0.0.0.1\n", "nonexistent.invalid", nullptr},
      {"[DNS0]\nnonexistent.invalid=127.0.0\n", "nonexistent.invalid", nullptr},
      {"[DNS0]\nnonexistent.invalid=local\n", "nonexistent.invalid", nullptr},
      {"[DNS1]\nnonexistent.invalid=127.0.0.1\n", "nonexistent.invalid",
       "Get host address 127.0.0.1 by nonexistent.invalid with DNS1."},
      {"[DNS1]\nnonexistent.invalid=0.1.2.3\n", "nonexistent.invalid", nullptr},
      // Several addresses, separated by commas; an item that is no address is passed over.
      {"[DNS0]\nmyhost.test= 383.0.0.1 , 127.0.0.2\n", "myhost.test",
       "Get host address 127.0.0.1, 127.0.0.2 by myhost.test with DNS0."},
      {"[DNS0]\nmyhost.test=local,0.0.0.1,127.0.0.1\n", "myhost.test",
       "Get host address 127.0.0.1 by myhost.test with DNS0."},
      {"[DNS1]\nnonexistent.invalid=127.0.0.1,127.0.0.1x\n", "nonexistent.invalid",
       "Get host address 127.0.0.1, 127.0.0.1 by nonexistent.invalid with DNS1."},
      // IPv6 as a URI writes it without brackets; this listener is IPv4 only, so it is tried second.
      {"[DNS0]\nmyhost.test=127.0.0.1, ::ffff:7f00:2\n", "myhost.test",
       "Get host address 127.0.0.1, ::ffff:127.0.0.2 by myhost.test with DNS0."},
      {"[DNS0]\nnonexistent.invalid=[::1]\n", "nonexistent.invalid", nullptr},
      {"[DNS0]\nnonexistent.invalid=::1::\n", "nonexistent.invalid", nullptr},
  };
  listener.serve(4, [](SocketHandle) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    statusLines.clear();
    useSettings(c.settings);
    int32_t result = None;
    const int opened = open(conn, http(c.host, listener.port), nullptr, result);
    if (c.expectLine) {
      EXPECT_EQ(1, opened);
      EXPECT_EQ(None, result);
      EXPECT_TRUE(logged(c.expectLine));
      EXPECT_TRUE(logged(std::string("Connect to ") + c.host + ":" + port + "."));
    } else {
      EXPECT_EQ(0, opened);
      EXPECT_EQ(UnknownServer, result);
      EXPECT_FALSE(logged("with DNS"));
    }
    // The system's lookup runs unless DNS0 answered.
    EXPECT_EQ(!c.expectLine || strstr(c.settings, "DNS1"), logged("API WSAAsyncGetHostByName(nonexistent.invalid)"));
    endAttempt(conn, c.host, 0);
    std::filesystem::remove_all(settingsFolder);
  }
  listener.stop();
}

TEST_F(NetTest, KeptConnectionIsReusedForTheSameHostAndDroppedForAnother) {
  useSettings("[DNS0]\nmyhost.test=127.0.0.1\n");
  Listener listener;
  std::atomic<int> accepted{0};
  listener.serve(2, [&](SocketHandle c) {
    ++accepted;
    drain(c);
  });
  int32_t result = None;
  ASSERT_EQ(1, open(conn, http("myhost.test", listener.port), nullptr, result));
  const SocketHandle first = conn.sock;
  endAttempt(conn, "myhost.test", 1);
  EXPECT_FALSE(logged("Close"));
  EXPECT_EQ(first, conn.sock);

  // Host names are compared without regard to case.
  statusLines.clear();
  dropIfOtherHost(conn, "MYHOST.test");
  ASSERT_EQ(1, open(conn, http("MYHOST.test", listener.port), nullptr, result));
  EXPECT_EQ(first, conn.sock);
  EXPECT_TRUE(statusLines.empty());
  endAttempt(conn, "MYHOST.test", 1);

  dropIfOtherHost(conn, "other.test");
  EXPECT_TRUE(logged("Close previous connection to MYHOST.test."));
  EXPECT_EQ(kInvalidSocket, conn.sock);
  EXPECT_FALSE(conn.connected);

  // A new connection, closed at the end of its attempt because it is not to be kept.
  statusLines.clear();
  ASSERT_EQ(1, open(conn, http("myhost.test", listener.port), nullptr, result));
  EXPECT_TRUE(logged("Create local socket."));
  endAttempt(conn, "myhost.test", 0);
  EXPECT_TRUE(logged("Close connection to myhost.test."));
  listener.join();
  EXPECT_EQ(2, accepted.load());
}

// A kept plain connection serves only plain requests to the port it was made for: an https
// request or another port of the same host gets a connection of its own.
TEST_F(NetTest, KeptConnectionIsNotReusedForTlsOrAnotherPort) {
  Listener listener, other;
  listener.serve(2, drain);
  other.serve(1, drain);
  int32_t result = None;
  ASSERT_EQ(1, open(conn, http("127.0.0.1", listener.port), nullptr, result));
  endAttempt(conn, "127.0.0.1", 1);
  ASSERT_TRUE(conn.connected);

  statusLines.clear();
  ASSERT_EQ(1, open(conn, http("127.0.0.1", other.port), nullptr, result));
  EXPECT_TRUE(logged("Close previous connection to 127.0.0.1."));
  EXPECT_TRUE(logged("Connect to 127.0.0.1:" + std::to_string(other.port) + "."));
  endAttempt(conn, "127.0.0.1", 1);

  // The listener speaks no TLS: the handshake cannot succeed, and nothing goes out in clear.
  statusLines.clear();
  netTimeoutMs = 300;
  const int opened = open(conn, Peer{"https", "127.0.0.1", other.port, 0}, nullptr, result);
  EXPECT_FALSE(opened == 1 && !conn.tls);
  EXPECT_TRUE(logged("Close previous connection to 127.0.0.1."));
  endAttempt(conn, "127.0.0.1", 1);
  listener.stop();
  other.stop();
}

TEST_F(NetTest, ReceiveTimeoutWithLoweredLimit) {
  Listener listener;
  listener.serve(1, drain);
  ASSERT_TRUE(openForReceive(listener.port));
  netTimeoutMs = 200;
  EXPECT_EQ(-1, receiveSome(conn, buffer.data(), used, "127.0.0.1", "p", 0, result));
  EXPECT_EQ(Timeout, result);
  EXPECT_TRUE(conn.broken);
  EXPECT_EQ(1, timeoutNotices);
  EXPECT_TRUE(logged("Timeout for receive reponse from 127.0.0.1 !"));
  endAttempt(conn, "127.0.0.1", keep);
  listener.stop();
}

TEST_F(NetTest, CloseBeforeResponseAndOversizedHead) {
  Listener listener;
  listener.serve(1, [](SocketHandle) {});
  ASSERT_TRUE(openForReceive(listener.port));
  EXPECT_EQ(-1, receiveSome(conn, buffer.data(), used, "127.0.0.1", "p", 0, result));
  EXPECT_EQ(OtherError, result);
  EXPECT_EQ(1, conn.peerClosed);  // it carries no further request
  EXPECT_TRUE(conn.broken);
  EXPECT_TRUE(logged("Connection is closed before receive response from 127.0.0.1 !"));

  result = None;
  used = kRequestBufferSize;
  EXPECT_EQ(-1, receiveSome(conn, buffer.data(), used, "127.0.0.1", "big/head", 0, result));
  EXPECT_EQ(OtherError, result);
  EXPECT_TRUE(logged("Too big HTTP response header size of 127.0.0.1/big/head !"));
  listener.join();
}

TEST_F(NetTest, StopEndsReceiveQuickly) {
  Listener listener;
  listener.serve(1, drain);
  ASSERT_TRUE(openForReceive(listener.port));
  std::thread stopper([] {
    sleepMs(150);
    runState.stopRequested = 1;
  });
  const uint64_t start = tickMs();
  EXPECT_EQ(-1, receiveSome(conn, buffer.data(), used, "127.0.0.1", "p", 0, result));
  const uint64_t elapsed = tickMs() - start;
  stopper.join();
  EXPECT_EQ(None, result);
  EXPECT_TRUE(conn.broken);
  EXPECT_LT(elapsed, 5000u);  // far below the 30 s limit
  EXPECT_EQ(0, timeoutNotices);
  endAttempt(conn, "127.0.0.1", keep);
  listener.stop();
}

// A listener whose queue is full leaves a new connect pending: the fillers are connected
// and never accepted.
struct FullListener {
  Listener listener;
  std::vector<SocketHandle> fillers;
  bool pending = false;

  FullListener() {
    for (int i = 0; i < 64 && !pending; ++i) {
      uint32_t error = 0;
      const SocketHandle s = socketCreateTcp(ADDRESS_IPV4, error);
      socketSetNonBlocking(s, error);
      fillers.push_back(s);
      if (socketConnect(s, kLoopback, listener.port, error) != SOCKET_CONNECT_PENDING) continue;
      uint32_t events = 0;
      const std::atomic<uint32_t> noStop{0};
      if (socketWait(s, SOCKET_EVENT_CONNECT, noStop, 300, events, error) == SOCKET_WAIT_TIMED_OUT) pending = true;
    }
  }
  ~FullListener() {
    uint32_t error = 0;
    for (SocketHandle s : fillers) socketClose(s, error);
  }
};

TEST_F(NetTest, StopAndTimeoutDuringConnect) {
  FullListener full;
  if (!full.pending) GTEST_SKIP() << "this system refuses connects to a full listener at once";
  const Peer target = http("127.0.0.1", full.listener.port);

  int32_t result = None;
  netTimeoutMs = 200;
  EXPECT_EQ(0, open(conn, target, nullptr, result));
  EXPECT_EQ(Timeout, result);
  EXPECT_TRUE(logged("Timeout for connect to 127.0.0.1:" + std::to_string(full.listener.port) + " !"));
  EXPECT_EQ(1, timeoutNotices);
  endAttempt(conn, "127.0.0.1", 1);
  EXPECT_EQ(kInvalidSocket, conn.sock);

  netTimeoutMs = kNetTimeoutMs;
  result = None;
  std::thread stopper([] {
    sleepMs(150);
    runState.stopRequested = 1;
  });
  const uint64_t start = tickMs();
  EXPECT_EQ(0, open(conn, target, nullptr, result));
  const uint64_t elapsed = tickMs() - start;
  stopper.join();
  EXPECT_EQ(None, result);
  EXPECT_LT(elapsed, 5000u);  // far below the 30 s limit
  EXPECT_EQ(1, timeoutNotices);
}

}  // namespace

// Cookies and the TLS name check take a host for an address by this one rule, the system
// parser's dotted quad: anything else is a name.
// The one rule by which cookies and TLS tell an address from a name.
TEST(IpLiteralTest, DottedQuadOnly) {
  const struct {
    const char* host;
    int literal;
  } cases[] = {
      {"127.0.0.1", 1}, {"0.0.0.0", 1},    {"255.255.255.255", 1}, {"1.2", 0},         {"1.2.3", 0},
      {"1.2.3.4.5", 0}, {"1.2.3.256", 0},  {"01.2.3.4", 0},        {"1.2.3.4.", 0},    {".1.2.3", 0},
      {"1..2.3", 0},    {"1.2.3.0004", 0}, {"1.2.3.a", 0},         {"example.com", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    SocketAddress address{};
    EXPECT_EQ(hostLiteral(c.host, address), c.literal) << c.host;
  }
}
