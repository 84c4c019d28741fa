// Self-test of the scripted loopback server that the scenario tests rely on: exact request
// records, responses in pieces, early close, keep-alive exchanges and connection counts.
#include <gtest/gtest.h>

#include "support/http_test_server.h"

namespace {

constexpr int kWaitMs = 5000;
const std::string kGet = "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(TestServer, RecordsRequestHeadAndBodyByteForByte) {
  HttpTestServer server;
  server.addConnection(ServerScript().respond(okResponse("hi")));
  ASSERT_EQ(server.start(), 1);
  ASSERT_NE(server.port(), 0);
  // The odd letter case and the two spaces after the colon make the later comparisons fail if the
  // server stores a tidied head instead of the raw bytes.
  const std::string post = "POST /cgi HTTP/1.1\r\ncontent-LENGTH:  5\r\n\r\nname=";
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  // The head arrives in two pieces; the body follows separately.
  ASSERT_TRUE(client.sendAll(post.substr(0, 10)));
  // Starting at 10 and running for size - 15 bytes, this piece ends at size - 5, just before the
  // five bytes of "name=".
  ASSERT_TRUE(client.sendAll(post.substr(10, post.size() - 15)));
  ASSERT_TRUE(client.sendAll(post.substr(post.size() - 5)));
  EXPECT_EQ(client.receiveUntilClosed(kWaitMs), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  // Waiting first makes sure that request 0 has been recorded before it is read.
  ASSERT_TRUE(server.waitForRequests(1, kWaitMs));
  EXPECT_EQ(server.request(0), post);
  client.close();
  ASSERT_TRUE(server.waitForFinished(1, kWaitMs));
  ConnectionRecord record = server.connection(0);
  EXPECT_EQ(record.received, post);
  EXPECT_TRUE(record.peerClosed);
}

TEST(TestServer, SendsPiecesWithPausesThenClosesEarly) {
  HttpTestServer server;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  // The head promises 100 body bytes, but only the six of "abcdef" are sent before close(), so the
  // client must end up with a short body and see the close.
  server.addConnection(ServerScript().expectRequest().sendInPieces(head + "abcdef", 4, 10).close());
  ASSERT_EQ(server.start(), 1);
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(client.sendAll(kGet));
  EXPECT_EQ(client.receiveUntilClosed(kWaitMs), head + "abcdef");
  EXPECT_TRUE(client.peerClosed());
  EXPECT_EQ(server.connection(0).requests, std::vector<std::string>{kGet});
}

TEST(TestServer, PlaysTwoResponsesOnOneConnectionAndCountsConnections) {
  HttpTestServer server;
  const std::string first = okResponse("one", {"Connection: Keep-Alive"});
  const std::string second = chunkedResponse("HTTP/1.1 200 OK", {}, {{"two", ";x=1"}});
  server.addConnection(ServerScript().respond(first).respond(second));
  // The one added script covers the first connection; this one answers those after it, here the
  // two opened in the loop.
  server.setRepeatScript(ServerScript().respond(okResponse("again")));
  ASSERT_EQ(server.start("127.0.0.2"), 1);
  EXPECT_EQ(server.url("/a"), "http://127.0.0.2:" + std::to_string(server.port()) + "/a");

  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.2", server.port()));
  ASSERT_TRUE(client.sendAll(kGet));
  // Exactly first.size() bytes are read because the connection stays open here: the second
  // response comes only after the second request.
  EXPECT_EQ(client.receive(first.size(), kWaitMs), first);
  ASSERT_TRUE(client.sendAll(kGet));
  EXPECT_EQ(client.receiveUntilClosed(kWaitMs),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\ntwo\r\n0\r\n\r\n");

  for (int i = 0; i < 2; ++i) {
    TestClient other;
    ASSERT_TRUE(other.connect("127.0.0.2", server.port()));
    ASSERT_TRUE(other.sendAll(kGet));
    EXPECT_EQ(other.receiveUntilClosed(kWaitMs), okResponse("again"));
  }
  // Two requests on the first connection and one on each of the two later ones make four requests
  // over three connections.
  ASSERT_TRUE(server.waitForRequests(4, kWaitMs));
  EXPECT_EQ(server.connectionCount(), 3);
  EXPECT_EQ(server.connection(0).requests.size(), 2u);
  server.stop();
  EXPECT_EQ(server.requestCount(), 4);
}

TEST(TestServer, StopEndsAStallPromptly) {
  HttpTestServer server;
  server.addConnection(ServerScript().expectRequest().send("HTTP/1.1 200 OK\r\n").stall());
  ASSERT_EQ(server.start(), 1);
  TestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(client.sendAll(kGet));
  // The status line is 15 characters plus CR LF, so 17 bytes. Receiving them first shows that the
  // script has reached its send before stop() is called.
  EXPECT_EQ(client.receive(17, kWaitMs), "HTTP/1.1 200 OK\r\n");
  server.stop();
  EXPECT_EQ(client.receiveUntilClosed(kWaitMs), "");
  EXPECT_TRUE(client.peerClosed());
}

TEST(TestServer, OversizedHeadHasExactSizeAndNoEmptyLine) {
  for (size_t size : {40u, 1013u, 32768u, 40000u}) {
    std::string head = oversizedHead(size);
    EXPECT_EQ(head.size(), size);
    EXPECT_EQ(head.find("\r\n\r\n"), std::string::npos) << size;
    std::string terminated = oversizedHead(size, true);
    EXPECT_EQ(terminated.size(), size);
    // The four-byte ending counts towards the size, and being found first at size - 4 it occurs
    // nowhere earlier.
    EXPECT_EQ(terminated.find("\r\n\r\n"), size - 4) << size;
  }
}

}  // namespace
