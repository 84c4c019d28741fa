// The system's store of trusted root certificates, as the TLS context needs it: on Windows
// the certificates of the system's root store are handed over one by one (DER encoded); on
// Linux the TLS library's own default locations are the system's store.
#pragma once
#include <cstddef>

// 1 when the TLS library's default certificate file and folder hold the system's trusted
// authorities (Linux), 0 when the system keeps them in a store of its own (Windows).
int systemRootsInLibraryDefaults();

// Begins reading the system's root store on a thread of its own, for the first TLS context
// of the process to find it read (Windows); nothing where the system has no such store. Meant
// for the program's start; later calls do nothing.
void readSystemRootsAhead();

// Calls add once for every certificate of the system's root store, with its DER bytes.
// Returns the number handed over, or -1 when the store could not be opened. Without a
// store of the system's own (Linux) it hands over nothing and returns 0. The first call after
// readSystemRootsAhead waits for that read and hands over what it found; every other call
// reads the store as it is.
using RootCertificateSink = void (*)(const unsigned char* der, size_t length, void* user);
int forEachSystemRootCertificate(RootCertificateSink add, void* user);

// 1 when folder holds certificates under the names the TLS library looks them up by (the
// subject hash, "89abcdef.0"), so that it finds each one only when a chain needs it.
int folderHoldsHashedCertificates(const char* folder);
