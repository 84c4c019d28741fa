// Trusted roots on Linux: the TLS library's default file and folder are the system's store
// (/etc/ssl/certs through OpenSSL's own folder), so there is nothing to copy.
#include "platform/cert_store.h"

#include <dirent.h>

#include <cstring>

int systemRootsInLibraryDefaults() { return 1; }

void readSystemRootsAhead() {}

int forEachSystemRootCertificate(RootCertificateSink add, void* user) {
  (void)add;
  (void)user;
  return 0;
}

int folderHoldsHashedCertificates(const char* folder) {
  if (!folder || !*folder) return 0;
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  int found = 0;
  while (const dirent* entry = readdir(dir)) {
    // Eight hexadecimal digits, a dot, a digit: one name is enough.
    const char* name = entry->d_name;
    if (strlen(name) < 10 || name[8] != '.' || name[9] < '0' || name[9] > '9') continue;
    found = strspn(name, "0123456789abcdef") == 8;
    if (found) break;
  }
  closedir(dir);
  return found;
}
