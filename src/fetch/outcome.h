// What one step of an attempt found, as a value: whether the attempt goes on, what follows
// it, its result and whether its connection may carry another request. The steps return
// outcomes; the worker alone turns them into the attempt count, the keep-connection
// decision and the entry's result.
#pragma once
#include <cstdint>
#include "urilist/fetch_result.h"

// What follows the attempt.
enum AttemptFollow : int {
  FOLLOW_COUNTED = 0,  // another attempt while attempts are left; this one costs one
  FOLLOW_FREE,         // another attempt that costs nothing
  FOLLOW_REDIRECT,     // another attempt, to the attempt's location, that costs nothing
  FOLLOW_WHOLE,        // the entity fetched whole: free the first time in an entry, counted after
  FOLLOW_NONE,         // no other attempt
  FOLLOW_DONE,         // the entry is finished (Done or NotModified): no other attempt
};

struct StepOutcome {
  int goOn = 1;  // 1: the attempt's next step runs
  AttemptFollow follow = FOLLOW_COUNTED;
  int32_t result = None;    // the attempt's result from here on; None leaves it
  int32_t fallback = None;  // the result when the attempt has none yet
  int close = 0;            // the connection must not carry another request
};

// The step went well; the attempt goes on.
inline StepOutcome stepGoOn() { return StepOutcome{}; }
// The attempt ends here with result (None: no result), and follow after it.
inline StepOutcome stepEnd(int32_t result, AttemptFollow follow = FOLLOW_COUNTED) {
  return StepOutcome{.goOn = 0, .follow = follow, .result = result};
}

// Adds what a later step (or a later part of one step) found to what the attempt found so
// far: its result replaces, its fallback counts only while there is no result, a close
// stays, and once no other attempt is to follow (or the entry is finished) that stands.
inline void addOutcome(StepOutcome& attempt, const StepOutcome& later) {
  attempt.goOn = later.goOn;
  if (later.result != None)
    attempt.result = later.result;
  else if (attempt.result == None)
    attempt.result = later.fallback;
  if (later.close) attempt.close = 1;
  const bool settled = attempt.follow == FOLLOW_NONE || attempt.follow == FOLLOW_DONE;
  if (!settled && later.follow != FOLLOW_COUNTED) attempt.follow = later.follow;
}
