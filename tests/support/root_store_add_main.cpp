// root_store_add.exe FILE.der: adds one certificate to the current user's "ROOT" store, the
// store the Windows program trusts. The end-to-end tests run it in a Wine prefix of their own,
// so the test authority never reaches a real system's store. Exit 0 when it was added.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: root_store_add FILE.der\n");
    return 2;
  }
  FILE* file = _wfopen(argv[1], L"rb");
  if (!file) {
    fprintf(stderr, "root_store_add: cannot open the file\n");
    return 1;
  }
  std::vector<BYTE> der;
  BYTE buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) der.insert(der.end(), buffer, buffer + n);
  fclose(file);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    fprintf(stderr, "root_store_add: CertOpenSystemStore failed (%lu)\n", GetLastError());
    return 1;
  }
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (!added) fprintf(stderr, "root_store_add: CertAddEncodedCertificateToStore failed (%lu)\n", GetLastError());
  CertCloseStore(store, 0);
  return added ? 0 : 1;
}
