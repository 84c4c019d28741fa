// Trusted roots on Linux: the TLS library's default file and folder are the system's store
// (/etc/ssl/certs through OpenSSL's own folder), so there is nothing to copy.
#include "platform/cert_store.h"

int systemRootsInLibraryDefaults() { return 1; }

int forEachSystemRootCertificate(RootCertificateSink add, void* user) {
  (void)add;
  (void)user;
  return 0;
}
