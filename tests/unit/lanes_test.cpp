// The share of several workers: the kept connections each entry gets (its own, a parked one
// of its host, or none, with the oldest parked one given up beyond the limit) and the extra
// connections of one entry. The records stand for connections; nothing is opened or closed here.
#include <gtest/gtest.h>

#include <string>

#include "fetch/lanes.h"
#include "text/text.h"

namespace {

// A connection record made for host (a socket number that is never a real one).
void holding(Connection& conn, const char* host, SocketHandle sock) {
  resetConnection(conn);
  conn.sock = sock;
  conn.connected = 1;
  copyText(conn.connectedHost, host);
}

std::string hostOf(const Connection& conn) { return conn.sock == kInvalidSocket ? "-" : conn.connectedHost; }

TEST(LaneShare, KeptConnectionsGoToTheNextEntryOfTheirHost) {
  SharedTls tls;
  auto share = std::make_unique<LaneShare>();
  beginLanes(*share, 3, tls);
  Connection lanes[3], toClose;
  for (Connection& conn : lanes) resetConnection(conn);
  // Each step: a worker's next entry on a host; what it then holds and what it is to close.
  // A worker that holds nothing then opens a connection to the host, as the attempt does.
  const struct {
    int lane;
    const char* host;
    const char* holds;
    const char* closed;
  } steps[] = {
      {0, "a", "-", "-"}, {1, "b", "-", "-"}, {0, "c", "-", "-"},  // a is parked: three connections, the limit
      {1, "a", "a", "-"},                                          // b is parked and a comes to the entry of its host
      {2, "d", "-", "b"},  // a fourth would be too many: the oldest parked (b) goes
      {0, "c", "c", "-"},  // its own connection fits
  };
  SocketHandle next = 10;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.host) + " for worker " + std::to_string(s.lane));
    Connection& conn = lanes[s.lane];
    exchangeConnection(*share, s.lane, conn, s.host, toClose);
    EXPECT_EQ(hostOf(conn), s.holds);
    EXPECT_EQ(hostOf(toClose), s.closed);
    if (conn.sock == kInvalidSocket) holding(conn, s.host, next++);
  }
}

TEST(LaneShare, ExtraConnectionsStayWithinTheLimit) {
  SharedTls tls;
  auto share = std::make_unique<LaneShare>();
  beginLanes(*share, 3, tls);
  Connection lane0, lane1, toClose;
  resetConnection(lane0);
  resetConnection(lane1);
  exchangeConnection(*share, 0, lane0, "a", toClose);
  holding(lane0, "a", 10);
  exchangeConnection(*share, 1, lane1, "b", toClose);
  holding(lane1, "b", 11);
  exchangeConnection(*share, 1, lane1, "c", toClose);  // b is parked: three in all
  EXPECT_EQ(hostOf(toClose), "-");
  ASSERT_EQ(takeExtraConnection(*share, toClose), 1);  // room made: the parked b goes
  EXPECT_EQ(hostOf(toClose), "b");
  EXPECT_EQ(takeExtraConnection(*share, toClose), 0);  // three in all, nothing parked
  giveBackConnection(*share);
  EXPECT_EQ(takeExtraConnection(*share, toClose), 1);
  EXPECT_EQ(hostOf(toClose), "-");
}

}  // namespace
