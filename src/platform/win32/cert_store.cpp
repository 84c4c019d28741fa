// Trusted roots on Windows: the certificates of the system's "ROOT" store, handed over one
// by one so the TLS context can take them into its own store.
#include "platform/cert_store.h"

#include <windows.h>
#include <wincrypt.h>

int systemRootsInLibraryDefaults() { return 0; }

int forEachSystemRootCertificate(RootCertificateSink add, void* user) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return -1;
  int count = 0;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType & X509_ASN_ENCODING) {
      add(cert->pbCertEncoded, cert->cbCertEncoded, user);
      ++count;
    }
  }
  CertCloseStore(store, 0);
  return count;
}

// The system's roots come from its store here; no folder of the library's is read.
int folderHoldsHashedCertificates(const char* folder) {
  (void)folder;
  return 0;
}
