// The address order and the timing of a race of connects to one host.
#include "net/connect_race.h"

void orderForConnect(const SocketAddress* in, int count, SocketAddress* out) {
  int next6 = 0, next4 = 0, written = 0;
  bool sixTurn = true;
  // Each family has its own cursor into in; once it reaches count, that family is used up and
  // later calls fail at once.
  auto nextOf = [&](uint8_t family, int& from) -> bool {
    while (from < count && in[from].family != family) ++from;
    if (from >= count) return false;
    out[written++] = in[from++];
    return true;
  };
  while (written < count) {
    // A family that has run out leaves the turn to the other one.
    if (sixTurn ? !nextOf(ADDRESS_IPV6, next6) : !nextOf(ADDRESS_IPV4, next4))
      if (!(sixTurn ? nextOf(ADDRESS_IPV4, next4) : nextOf(ADDRESS_IPV6, next6))) break;
    sixTurn = !sixTurn;
  }
}

void raceStart(ConnectRace& race, int total) {
  race.total = total;
  race.begun = 0;
  race.pending = 0;
  race.lastFailed = 0;
  race.lastBeginMs = 0;
}

RaceStep raceNext(const ConnectRace& race, uint64_t nowMs, uint32_t& waitMs) {
  waitMs = 0;
  const bool more = race.begun < race.total;
  // With nothing pending there is no head start to respect, be it the first address or all begun
  // ones failed.
  if (race.pending == 0) return more ? RACE_BEGIN_NEXT : RACE_LOST;
  if (!more) {
    waitMs = kRaceWaitUnbounded;
    return RACE_WAIT;
  }
  // Unsigned, so nowMs must not be before lastBeginMs. Begun at 1000 and asked at 1100, 100 ms
  // have passed and waitMs becomes 150.
  const uint64_t since = nowMs - race.lastBeginMs;
  if (race.lastFailed || since >= kConnectHeadStartMs) return RACE_BEGIN_NEXT;
  waitMs = uint32_t(kConnectHeadStartMs - since);
  return RACE_WAIT;
}

void raceBegun(ConnectRace& race, uint64_t nowMs) {
  ++race.begun;
  ++race.pending;
  race.lastFailed = 0;
  race.lastBeginMs = nowMs;
}

void raceFailed(ConnectRace& race, int index) {
  if (race.pending > 0) --race.pending;
  // Only the newest address can cut the head start short: with 0 and 1 begun, a failure of 0
  // leaves 1 its time.
  if (index == race.begun - 1) race.lastFailed = 1;
}
