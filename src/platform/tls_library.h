// What the TLS library that the program loads at run time needs from this system: the file
// names of the OpenSSL library pairs to try, newest generation first, and the process set
// up for a library that writes to our sockets itself.
#pragma once
#include <cstddef>

// One pair of file names (the crypto library is loaded first) and the binding mode of its
// generation: 3 for OpenSSL 3, 2 for 1.1, 1 for 1.0.
struct TlsLibraryName {
  const char* crypto;
  const char* ssl;
  int mode;
};

// The pairs of this build, in the order they are tried; sets count.
const TlsLibraryName* tlsLibraryNames(size_t& count);

// Called before the library is used. Linux: a peer that resets the connection while the
// library writes must not end the process with SIGPIPE, so the signal is ignored (unless
// the program has already set its own handler). Windows: keeps the executable's export
// OPENSSL_Applink, through which the library reaches our C runtime's streams.
void prepareTlsRuntime();
