// The TLS library pairs of the Windows build: OpenSSL 3 and 1.1 DLLs under the names their
// 64-bit or 32-bit builds carry, then the older plain names. The loader looks for them in
// the program's folder and the system folder only (platform/dynlib.h). Names handed to the
// library are UTF-8, folders outside ASCII by their short names.
#include "platform/tls_library.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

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

bool isAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// The short name of an existing file or folder; false when it has none.
bool shortName(const std::wstring& path, std::wstring& out) {
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return false;
  out.assign(n, L'\0');
  n = GetShortPathNameW(path.c_str(), &out[0], n);
  if (n == 0 || n >= out.size()) return false;
  out.resize(n);
  return true;
}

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

int tlsLibraryPathName(const char* path, int folder, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  out[0] = '\0';
  std::wstring wide;
  if (!toWide(path, wide)) return 0;
  if (folder && !isAscii(wide)) {
    std::wstring ascii;
    if (!shortName(wide, ascii) || !isAscii(ascii)) return 0;
    wide.swap(ascii);
  }
  if (wide.empty()) return 1;
  if (wide.size() > 0x7FFFFFFF || outSize > 0x7FFFFFFF) return 0;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), out, int(outSize - 1),
                                    nullptr, nullptr);
  if (n <= 0) {
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return 1;
}
