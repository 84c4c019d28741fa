// What the TLS library that the program loads at run time needs from this system: the file
// names of the OpenSSL library pairs to try, newest generation first, and the process set
// up for a library that writes to our sockets itself, and the form of the file and folder
// names it is given.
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

// A trusted-authority file (folder 0) or folder of hashed certificates (folder 1), named in
// the program's code page, in the form the TLS library's file calls take, into out (outSize
// bytes). Windows: OpenSSL opens files by UTF-8 names (it turns them into UTF-16), so a file
// name becomes UTF-8; a folder is also probed with the C runtime's narrow stat(), which reads
// the system's ANSI code page, so a folder name outside ASCII becomes its short (8.3) name,
// which is ASCII and reaches both calls unchanged. Linux: the name as it stands.
// Returns 1 when the name converted and fitted; 0 otherwise, with out empty (invalid bytes,
// too long, or a folder that has no ASCII name: missing, or short names switched off).
int tlsLibraryPathName(const char* path, int folder, char* out, size_t outSize);
