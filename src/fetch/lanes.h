// What the workers of a run with several of them (/parallel:N) share besides the list, the
// cookie jar, the log and the TLS state: where the next entry is taken up, the local files
// the running entries write and the kept connections no worker holds (with the limit of N
// connections in all). Every field is used under guard; nothing here calls the front end or
// logs. (The exit code's order is the finisher's: the last entry in list order settled.)
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "config/fetch_options.h"
#include "net/connection.h"
#include "urilist/uri_entry.h"

// How many pending entries after the one taken up are looked at for one of the same host,
// for which its connection is kept.
constexpr int kKeepLookAhead = 2 * int(kMaxParallel);

struct LaneShare {
  std::mutex guard;
  std::condition_variable released;             // a local file was given up
  int lanes = 1;                                // workers of the run: the limit of connections in all
  int32_t nextIndex = 0;                        // where the next take-up looks from
  int ended = 0;                                // the run ends: no more take-ups (the list could not be pinned)
  char claims[kMaxParallel][kPathSize] = {};    // the local file each worker's entry writes; "" none
  int32_t taken[kMaxParallel] = {};             // the entry each worker works on; -1 none
  char nameKeys[kMaxParallel][kPathSize] = {};  // its URI's last segment, the likely file name
  int claimedYet[kMaxParallel] = {};            // its entry has claimed a local file (or never will)
  int holding[kMaxParallel] = {};               // worker k holds a connection or may open one
  Connection parked[kMaxParallel];              // kept connections no worker holds; sock invalid: free
  uint64_t parkedAt[kMaxParallel] = {};         // the order they were parked in (oldest lowest)
  uint64_t parkings = 0;
  int extra = 0;  // connections beyond one per worker (one entry over several connections)
};

// Sets share up for lanes workers (1..kMaxParallel): nothing taken up, no claims, every
// parked slot free and sharing tls.
void beginLanes(LaneShare& share, int lanes, SharedTls& tls);

// Worker lane's take-up of the next entry in list order: as takeUpNextEntry from
// share.nextIndex, which then moves past it. Returns the index, -1 when no entry is left or
// the run ends, -2 when the list cannot be pinned (the run then ends for every worker).
int32_t laneTakeUp(LaneShare& share, int lane, UriEntry& out);

// Before worker lane's entry on host begins: its kept connection conn stays when it was made
// for host; otherwise it is parked for a later entry of its host, and a parked one made for
// host takes its place when there is one. When the connections in all would then be more
// than share.lanes, the oldest parked one moves into toClose (sock invalid otherwise), for
// the caller to close outside the guard.
void exchangeConnection(LaneShare& share, int lane, Connection& conn, const char* host, Connection& toClose);

// Worker lane's entry writes the local file path (a full path): waits while another worker's
// entry writes the same file (names compared without regard to case), and while an earlier
// entry whose URI ends in the same name has not yet claimed its file (so that of two entries
// of one file the first in the list goes first), then notes it in place of the lane's earlier
// one. 1, or 0 when stop was requested while waiting.
int claimLocalFile(LaneShare& share, int lane, const char* path);
// Worker lane's entry is settled: its local file is free for another entry.
void releaseLocalFile(LaneShare& share, int lane);

// One more connection for a worker's entry beside the one it holds (an entry fetched over
// several connections), within the limit of share.lanes connections in all: 1 when there is
// room, made when needed by moving the oldest parked connection into toClose (sock invalid
// otherwise) for the caller to close outside the guard; 0 when there is none. Every 1 is
// followed by giveBackConnection once that connection is closed.
int takeExtraConnection(LaneShare& share, Connection& toClose);
void giveBackConnection(LaneShare& share);

// The run ends: no worker takes up another entry (a result that could not be written).
void endLanes(LaneShare& share);
// Worker lane has ended its part of the run: it holds no connection any more.
void laneEnded(LaneShare& share, int lane);
