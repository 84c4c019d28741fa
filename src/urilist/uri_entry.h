// One download job: a fixed record of 2356 bytes, always copied whole.
#pragma once
#include <cstdint>
#include "config/fetch_options.h"
#include "platform/clock.h"

struct UriEntry {
  char uri[kUriSize];          // the URI, optionally followed by "<alt_name>"
  char referer[kUriSize];      // empty = none
  char saveFolder[kPathSize];  // empty = the current folder
  FileTime modifiedSince;      // UTC; all zero = no condition
  int32_t result;              // FetchResult, or -1-percent while receiving
  int32_t httpStatus;          // status of a refused request
};
static_assert(sizeof(UriEntry) == 2356, "UriEntry is a 2356-byte record");
