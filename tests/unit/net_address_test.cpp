// Addresses as text and the race of connects to the addresses of one host: reading and
// writing IPv4 and IPv6 texts, hosts that are literals, the order the addresses are tried
// in, and when each begins, played against a stand-in clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/address_text.h"
#include "net/connect_race.h"
#include "platform/sockets.h"

namespace {

std::string textOf(const SocketAddress& a) {
  char text[kAddressTextSize];
  formatAddressText(a, text, sizeof text);
  return text;
}

TEST(NetAddressTest, AddressTextsReadAndWritten) {
  struct Case {
    const char* text;
    const char* canonical;  // null: not an address
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8::7", "2001:db8::7"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                 // the longer run
      {"fe80::", "fe80::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:c000:201", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
      {"256.0.0.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01234.1.1.1", nullptr},
      {" 1.2.3.4", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {":1", nullptr},
      {"1:", nullptr},
      {"12345::", nullptr},
      {"::g", nullptr},
      {"::1%eth0", nullptr},
      {"[::1]", nullptr},
      {"", nullptr},
      {"localhost", nullptr},
  };
  for (const Case& c : cases) {
    SocketAddress a{};
    const int parsed = parseAddressText(c.text, a);
    EXPECT_EQ(parsed, c.canonical ? 1 : 0) << c.text;
    if (parsed && c.canonical) {
      EXPECT_EQ(textOf(a), c.canonical) << c.text;
    }
  }
  char text[kAddressPortTextSize];
  formatAddressPort(kIpv6Loopback, 8080, text, sizeof text);
  EXPECT_STREQ(text, "[::1]:8080");
  formatAddressPort(ipv4Address(127, 0, 0, 3), 80, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.3:80");
}

TEST(NetAddressTest, HostsThatAreLiterals) {
  struct Case {
    const char* host;
    int family;  // 0: a name
  } cases[] = {
      {"127.0.0.1", ADDRESS_IPV4},
      {"[::1]", ADDRESS_IPV6},
      {"[2001:db8::1]", ADDRESS_IPV6},
      {"::1", 0},
      {"[127.0.0.1]", 0},
      {"[::1", 0},
      {"[]", 0},
      {"example.com", 0},
      {"1.2.3", 0},
      {"999.1.1.1", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SocketAddress a{};
    EXPECT_EQ(hostLiteral(c.host, a), c.family ? 1 : 0) << c.host;
    if (c.family) {
      EXPECT_EQ(a.family, c.family) << c.host;
    }
  }
}

// Names in the special-use domain "invalid" fail at once without asking any resolver (the
// tests' unknown hosts are such names, so that no test sends a query off the machine); a name
// outside it still goes to the system's lookup.
TEST(NetAddressTest, InvalidDomainFailsWithoutALookup) {
  const std::atomic<uint32_t> noStop{0};
  for (const char* host : {"korvane.invalid", "A.B.INVALID", "invalid", "nonexistent.Invalid."}) {
    SocketAddress found[4];
    int count = -1;
    uint32_t error = 0;
    EXPECT_EQ(lookupHost(host, noStop, 1000, found, 4, count, error), SOCKET_WAIT_FAILED) << host;
    EXPECT_EQ(error, kSocketHostNotFound) << host;
    EXPECT_EQ(count, 0) << host;
  }
  SocketAddress found[4];
  int count = 0;
  uint32_t error = 0;
  EXPECT_EQ(lookupHost("localhost", noStop, 10000, found, 4, count, error), SOCKET_WAIT_READY);
  EXPECT_GE(count, 1);
}

// Addresses written as "4a" (IPv4 a) and "6b" (IPv6 b).
std::vector<SocketAddress> addressesOf(const std::vector<std::string>& names) {
  std::vector<SocketAddress> out;
  for (const std::string& n : names) {
    SocketAddress a{};
    a.family = n[0] == '6' ? ADDRESS_IPV6 : ADDRESS_IPV4;
    a.bytes[0] = uint8_t(n[1]);
    out.push_back(a);
  }
  return out;
}

std::string namesOf(const std::vector<SocketAddress>& addresses) {
  std::string out;
  for (const SocketAddress& a : addresses) {
    if (!out.empty()) out += ' ';
    out += char(a.family == ADDRESS_IPV6 ? '6' : '4');
    out += char(a.bytes[0]);
  }
  return out;
}

TEST(NetAddressTest, OrderInterleavesTheFamiliesIpv6First) {
  struct Case {
    std::vector<std::string> given;
    const char* tried;
  } cases[] = {
      {{"4a"}, "4a"},
      {{"4a", "4b", "4c"}, "4a 4b 4c"},
      {{"6a", "6b"}, "6a 6b"},
      {{"6a", "6b", "4a", "4b"}, "6a 4a 6b 4b"},
      {{"4a", "4b", "6a", "6b"}, "6a 4a 6b 4b"},
      {{"4a", "6a", "4b", "4c", "6b"}, "6a 4a 6b 4b 4c"},
      {{"6a", "6b", "6c", "4a"}, "6a 4a 6b 6c"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const std::vector<SocketAddress> given = addressesOf(c.given);
    std::vector<SocketAddress> tried(given.size());
    orderForConnect(given.data(), int(given.size()), tried.data());
    EXPECT_EQ(namesOf(tried), c.tried) << namesOf(given);
  }
}

// What one address does once begun, in ms after its beginning: fails, connects, or neither.
struct Outcome {
  int failAfter;     // -1: never fails
  int connectAfter;  // -1: never connects
};
constexpr Outcome kRefuses{0, -1};
constexpr Outcome kSilent{-1, -1};
Outcome failsAfter(int ms) { return Outcome{ms, -1}; }
Outcome connectsAfter(int ms) { return Outcome{-1, ms}; }

struct RacePlay {
  std::vector<uint64_t> begins;  // when each begun address began
  int winner = -1;               // -1: lost, or the limit ran out
  uint64_t endMs = 0;            // when the race ended
};

// Plays a race over the outcomes with a stand-in clock that jumps from event to event (the
// next failure or connect of a begun address, or the end of a head start), as the worker's
// waits would return; gives up at limitMs.
RacePlay play(const std::vector<Outcome>& outcomes, uint64_t limitMs = 30000) {
  RacePlay p;
  ConnectRace race;
  raceStart(race, int(outcomes.size()));
  std::vector<bool> settled(outcomes.size(), false);
  uint64_t now = 0;
  for (int guard = 0; guard < 100; ++guard) {
    uint32_t waitMs = 0;
    const RaceStep step = raceNext(race, now, waitMs);
    if (step == RACE_LOST) break;
    if (step == RACE_BEGIN_NEXT) {
      const size_t i = size_t(race.begun);
      p.begins.push_back(now);
      raceBegun(race, now);
      if (outcomes[i].failAfter == 0) {
        settled[i] = true;
        raceFailed(race, int(i));
      } else if (outcomes[i].connectAfter == 0) {
        p.winner = int(i);
        break;
      }
      continue;
    }
    // The earliest event among the begun ones, or the end of the wait.
    uint64_t until = waitMs == kRaceWaitUnbounded ? limitMs : now + waitMs;
    int event = -1;
    for (size_t i = 0; i < p.begins.size(); ++i) {
      if (settled[i]) continue;
      const int after = outcomes[i].failAfter >= 0 ? outcomes[i].failAfter : outcomes[i].connectAfter;
      if (after < 0) continue;
      const uint64_t at = p.begins[i] + uint64_t(after);
      if (at <= until && (event < 0 || at < until)) {
        until = at;
        event = int(i);
      }
    }
    now = until;
    if (event < 0) {
      if (now >= limitMs) break;
      continue;
    }
    settled[size_t(event)] = true;
    if (outcomes[size_t(event)].failAfter >= 0) {
      raceFailed(race, event);
    } else {
      p.winner = event;
      break;
    }
  }
  p.endMs = now;
  return p;
}

TEST(NetAddressTest, HeadStartAndFailuresDecideWhenTheNextAddressBegins) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::vector<uint64_t> begins;
    int winner;
    uint64_t endMs;
  } cases[] = {
      {"one address connects", {connectsAfter(10)}, {0}, 0, 10},
      {"a refusal hands over at once", {kRefuses, connectsAfter(5)}, {0, 0}, 1, 5},
      {"a later failure hands over when it comes", {failsAfter(100), connectsAfter(5)}, {0, 100}, 1, 105},
      {"a silent address has 250 ms to itself", {kSilent, connectsAfter(5)}, {0, 250}, 1, 255},
      {"a slow first address still wins when it connects first",
       {connectsAfter(300), connectsAfter(100)},
       {0, 250},
       0,
       300},
      {"the second connects before the slow first", {connectsAfter(400), connectsAfter(100)}, {0, 250}, 1, 350},
      {"each silent address gets its head start", {kSilent, kSilent, connectsAfter(1)}, {0, 250, 500}, 2, 501},
      {"a failure within a head start begins the next at once",
       {kSilent, failsAfter(50), connectsAfter(1)},
       {0, 250, 300},
       2,
       301},
      {"an earlier one failing leaves the last its head start",
       {failsAfter(300), kSilent, connectsAfter(1)},
       {0, 250, 500},
       2,
       501},
      {"every address refuses", {kRefuses, kRefuses, kRefuses}, {0, 0, 0}, -1, 0},
      {"all fail after a while", {failsAfter(10), failsAfter(20)}, {0, 10}, -1, 30},
      {"silent ones run out the limit", {kSilent, kSilent}, {0, 250}, -1, 30000},
  };
  for (const Case& c : cases) {
    const RacePlay p = play(c.outcomes);
    EXPECT_EQ(p.begins, c.begins) << c.name;
    EXPECT_EQ(p.winner, c.winner) << c.name;
    EXPECT_EQ(p.endMs, c.endMs) << c.name;
  }
}

}  // namespace
