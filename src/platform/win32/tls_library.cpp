// The TLS library pairs of the Windows build: OpenSSL 3 and 1.1 DLLs under the names their
// 64-bit or 32-bit builds carry, then the older plain names. The loader looks for them in
// the program's folder and the system folder only (platform/dynlib.h).
#include "platform/tls_library.h"

extern "C" void** OPENSSL_Applink();

namespace {

const TlsLibraryName kNames64[] = {
    {"libcrypto-3-x64.dll", "libssl-3-x64.dll", 3},
    {"libcrypto-1_1-x64.dll", "libssl-1_1-x64.dll", 2},
    {"libcrypto-1_1.dll", "libssl-1_1.dll", 2},
    {"libeay32.dll", "ssleay32.dll", 1},
};

const TlsLibraryName kNames32[] = {
    {"libcrypto-3.dll", "libssl-3.dll", 3},
    {"libcrypto-1_1.dll", "libssl-1_1.dll", 2},
    {"libeay32.dll", "ssleay32.dll", 1},
};

// Holds the export's address, so the linker keeps its object in the program.
void** (*volatile applinkAnchor)() = nullptr;

}  // namespace

const TlsLibraryName* tlsLibraryNames(size_t& count) {
  if (sizeof(void*) == 8) {
    count = sizeof kNames64 / sizeof kNames64[0];
    return kNames64;
  }
  count = sizeof kNames32 / sizeof kNames32[0];
  return kNames32;
}

void prepareTlsRuntime() { applinkAnchor = OPENSSL_Applink; }
