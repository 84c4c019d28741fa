// The order in which the addresses of a host are tried and when the next one begins: IPv6
// and IPv4 interleaved, each address given a head start of kConnectHeadStartMs before the
// next one begins beside it, and the next one begun at once when every begun one has
// failed (RFC 8305). The first connect that finishes wins. Pure: the caller keeps the
// sockets and the clock.
#pragma once
#include <cstdint>

#include "platform/sockets.h"

// How long an address that has begun to connect has to itself before the next one begins.
constexpr uint32_t kConnectHeadStartMs = 250;
// The most addresses of one host that are tried.
constexpr int kMaxHostAddresses = 16;

// Puts the count addresses of in into out in the order they are tried: the families
// alternate, IPv6 first, each family in the order it was given.
//   v4a v4b v6a v6b -> v6a v4a v6b v4b      v6a v6b v6c v4a -> v6a v4a v6b v6c
void orderForConnect(const SocketAddress* in, int count, SocketAddress* out);

// Where a race of connects stands.
struct ConnectRace {
  int total;             // addresses to try
  int begun;             // begun so far; the next one to begin has this index
  int pending;           // begun, neither failed nor connected
  int lastFailed;        // the one begun last has failed
  uint64_t lastBeginMs;  // when the last one began, on the caller's clock
};

enum RaceStep : int {
  RACE_BEGIN_NEXT = 0,  // begin address `begun` now, then call raceBegun
  RACE_WAIT = 1,        // wait for a pending connect, at most waitMs
  RACE_LOST = 2,        // every address has failed
};

// No further address: a wait may go on until the caller's own limit.
constexpr uint32_t kRaceWaitUnbounded = 0xFFFFFFFFu;

void raceStart(ConnectRace& race, int total);
// What to do at nowMs (the caller's clock, never going back): the next address begins when
// the one begun last has failed or its head start is over; WAIT sets waitMs to what is left
// of that head start, or kRaceWaitUnbounded when every address has begun.
RaceStep raceNext(const ConnectRace& race, uint64_t nowMs, uint32_t& waitMs);
// The address `begun` has begun to connect at nowMs.
void raceBegun(ConnectRace& race, uint64_t nowMs);
// The address of that index (begun earlier) has failed, at once or later.
void raceFailed(ConnectRace& race, int index);
