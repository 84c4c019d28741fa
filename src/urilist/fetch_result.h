// The outcome codes of an entry (also the process exit code) and their list texts.
#pragma once
#include <cstddef>
#include <cstdint>

enum FetchResult : int32_t {
  None = 0,
  Suspended = 1,
  Done = 2,
  NotModified = 3,
  NotResumable = 4,
  UnknownServer = 5,
  ConnectFailed = 6,
  SameLocation = 7,
  Refused = 8,
  SaveFailed = 9,
  ChunkError = 10,
  OtherError = 11,
  Timeout = 12,
  Cancelled = 13,
  Ignored = 14,
};

// Progress while receiving is stored as -1-percent.
inline int32_t progressResult(int32_t percent) { return -1 - percent; }

// The text shown for an entry's result (the list's Result column, the console's lines):
// empty for 0, the outcome texts, "否定応答(%3d)" with the status, "%3ld%%" for progress,
// "?" for any other value. Always fits in 32 bytes.
void resultText(int32_t result, int32_t httpStatus, char* out, size_t outSize);
