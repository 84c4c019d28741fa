// The share of the workers of one run: take-up in list order, the local files in use and the
// parked kept connections, all under the share's guard.
#include "fetch/lanes.h"

#include <cstring>
#include <utility>

#include "text/text.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

bool holdsConnection(const Connection& conn) { return conn.sock != kInvalidSocket && conn.connected; }

// Parked connections and workers that hold or may open one: the connections there may be.
int connectionsInUse(const LaneShare& share) {
  int n = 0;
  for (int k = 0; k < share.lanes; ++k) n += share.holding[k] + (share.parked[k].sock != kInvalidSocket ? 1 : 0);
  return n + share.extra;
}

// Moves the oldest parked connection into toClose. 0 when none is parked. Under the guard.
int giveUpOldestParked(LaneShare& share, Connection& toClose) {
  int oldest = -1;
  for (int k = 0; k < share.lanes; ++k)
    if (share.parked[k].sock != kInvalidSocket && (oldest < 0 || share.parkedAt[k] < share.parkedAt[oldest]))
      oldest = k;
  if (oldest < 0) return 0;
  std::swap(toClose, share.parked[oldest]);
  return 1;
}

// The last segment of a URI, the name its file most likely gets: the text after the last
// '/', up to a '?' or '<', or the alternative name in angle brackets.
//   "http://h/x/a.bin?q" -> "a.bin"      "http://h/p<b.txt>" -> "b.txt"
void nameKeyOf(const char* uri, char* out, size_t outSize) {
  const char* alt = findChar(uri, '<');
  if (alt) {
    const char* close = findChar(alt, '>');
    copyTextN(out, outSize, alt + 1, close ? size_t(close - alt - 1) : std::strlen(alt + 1));
    return;
  }
  const char* query = findChar(uri, '?');
  const size_t length = query ? size_t(query - uri) : std::strlen(uri);
  const char* from = uri;
  for (const char* p = uri; p < uri + length; p += charLength(p))
    if (*p == '/') from = p + 1;
  copyTextN(out, outSize, from, length - size_t(from - uri));
}

}  // namespace

void beginLanes(LaneShare& share, int lanes, SharedTls& tls) {
  share.lanes = lanes < 1 ? 1 : lanes > int(kMaxParallel) ? int(kMaxParallel) : lanes;
  share.nextIndex = 0;
  share.ended = 0;
  share.parkings = 0;
  share.extra = 0;
  for (int k = 0; k < int(kMaxParallel); ++k) {
    share.claims[k][0] = '\0';
    share.taken[k] = -1;
    share.nameKeys[k][0] = '\0';
    share.claimedYet[k] = 1;
    share.holding[k] = 0;
    share.parkedAt[k] = 0;
    resetConnection(share.parked[k]);
    shareTls(share.parked[k], tls);
  }
}

int32_t laneTakeUp(LaneShare& share, int lane, UriEntry& out) {
  std::lock_guard<std::mutex> hold(share.guard);
  if (share.ended) return -1;
  const int32_t index = takeUpNextEntry(uriList, share.nextIndex, out, nullptr, 0);
  if (index == -2) share.ended = 1;
  if (index >= 0) {
    share.nextIndex = index + 1;
    share.taken[lane] = index;
    nameKeyOf(out.uri, share.nameKeys[lane], sizeof share.nameKeys[lane]);
    share.claimedYet[lane] = 0;
    runState.currentIndex = index;
  } else {
    share.nextIndex = uriList.count.load();
  }
  return index;
}

void exchangeConnection(LaneShare& share, int lane, Connection& conn, const char* host, Connection& toClose) {
  std::lock_guard<std::mutex> hold(share.guard);
  toClose.sock = kInvalidSocket;
  share.holding[lane] = 1;
  if (holdsConnection(conn) && compareNoCase(conn.connectedHost, host) == 0) return;
  if (holdsConnection(conn)) {
    for (int k = 0; k < share.lanes; ++k) {
      if (share.parked[k].sock != kInvalidSocket) continue;
      std::swap(conn, share.parked[k]);
      share.parkedAt[k] = ++share.parkings;
      break;
    }
  }
  for (int k = 0; k < share.lanes; ++k) {
    if (!holdsConnection(share.parked[k]) || compareNoCase(share.parked[k].connectedHost, host) != 0) continue;
    // conn holds nothing now (a socket left unconnected is open()'s to close).
    if (conn.sock == kInvalidSocket) std::swap(conn, share.parked[k]);
    break;
  }
  if (connectionsInUse(share) > share.lanes) giveUpOldestParked(share, toClose);
}

int takeExtraConnection(LaneShare& share, Connection& toClose) {
  std::lock_guard<std::mutex> hold(share.guard);
  toClose.sock = kInvalidSocket;
  if (connectionsInUse(share) >= share.lanes && !giveUpOldestParked(share, toClose)) return 0;
  ++share.extra;
  return 1;
}

void giveBackConnection(LaneShare& share) {
  std::lock_guard<std::mutex> hold(share.guard);
  if (share.extra > 0) --share.extra;
}

int claimLocalFile(LaneShare& share, int lane, const char* path) {
  std::unique_lock<std::mutex> hold(share.guard);
  share.claims[lane][0] = '\0';
  for (;;) {
    bool taken = false;
    for (int k = 0; k < share.lanes && !taken; ++k) {
      if (k == lane) continue;
      taken = (share.claims[k][0] && compareNoCase(share.claims[k], path) == 0) ||
              (!share.claimedYet[k] && share.taken[k] >= 0 && share.taken[k] < share.taken[lane] &&
               compareNoCase(share.nameKeys[k], share.nameKeys[lane]) == 0);
    }
    if (!taken) break;
    if (runState.stopRequested.load()) return 0;
    // Stop is looked at every 100 ms, as in every other wait of the worker.
    share.released.wait_for(hold, std::chrono::milliseconds(100));
  }
  copyText(share.claims[lane], kPathSize, path);
  share.claimedYet[lane] = 1;
  hold.unlock();
  share.released.notify_all();
  return 1;
}

void releaseLocalFile(LaneShare& share, int lane) {
  {
    std::lock_guard<std::mutex> hold(share.guard);
    share.claims[lane][0] = '\0';
    share.taken[lane] = -1;
    share.claimedYet[lane] = 1;
  }
  share.released.notify_all();
}

void laneEnded(LaneShare& share, int lane) {
  std::lock_guard<std::mutex> hold(share.guard);
  share.holding[lane] = 0;
}

void endLanes(LaneShare& share) {
  std::lock_guard<std::mutex> hold(share.guard);
  share.ended = 1;
}
