// The TLS library pairs of the Linux build (the shared objects' own names, found by the
// system's loader) and the process set up for it: SIGPIPE ignored. File names reach the
// library as they stand.
#include "platform/tls_library.h"

#include <signal.h>

#include <cstring>

namespace {

const TlsLibraryName kNames[] = {
    {"libcrypto.so.3", "libssl.so.3", 3},
    {"libcrypto.so.1.1", "libssl.so.1.1", 2},
    {"libcrypto.so.1.0.0", "libssl.so.1.0.0", 1},
};

}  // namespace

const TlsLibraryName* tlsLibraryNames(size_t& count) {
  count = sizeof kNames / sizeof kNames[0];
  return kNames;
}

void prepareTlsRuntime() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int tlsLibraryPathName(const char* path, int folder, char* out, size_t outSize) {
  (void)folder;
  if (outSize == 0) return 0;
  const size_t length = strlen(path);
  if (length >= outSize) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, path, length + 1);
  return 1;
}
