// Owns the process-wide FetchOptions record.
#include "config/fetch_options.h"

#include <cstring>

// Builds the start state during static initialization and rebuilds it on reset; both copies of the
// defaults must stay in step, while the two readers replace an empty or out-of-range option with a
// usable value.
FetchOptions fetchOptions = [] {
  FetchOptions o;
  std::memset(&o, 0, sizeof o);
  o.retryCount = 3;
  o.firstWait = 1;
  return o;
}();

void resetFetchOptions() {
  std::memset(&fetchOptions, 0, sizeof fetchOptions);
  fetchOptions.retryCount = 3;
  fetchOptions.firstWait = 1;
}

const char* userAgentText(const FetchOptions& options) {
  return options.userAgent[0] ? options.userAgent : "Korvane/1.1 is not KorVANE (Win32)";
}

uint32_t parallelCount(const FetchOptions& options) {
  if (options.parallel < 1) return 1;
  return options.parallel > kMaxParallel ? kMaxParallel : options.parallel;
}
