// Trusted roots on Windows: the certificates of the system's "ROOT" store, handed over one
// by one so the TLS context can take them into its own store. The program's start may have
// them read ahead on a thread of their own: opening the store is slow under Wine (it is made
// afresh from the host's certificates in every process, about 0.3 s), and most of that time
// passes while the window comes up instead of before the first handshake.
#include "platform/cert_store.h"

#include <windows.h>
#include <wincrypt.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using Certificates = std::vector<std::vector<unsigned char>>;

// The read ahead: begun at most once; the first context takes its copies, every later one
// opens the store itself, so a run made later sees the store as it is then.
struct ReadAhead {
  std::mutex lock;
  std::condition_variable done;
  enum { NONE, READING, READY, TAKEN } state = NONE;
  bool opened = false;  // READY: the store was opened and each of its certificates copied
  Certificates certificates;
};
// Never destroyed: the thread may still be reading while the program ends.
ReadAhead& ahead = *new ReadAhead;

// Calls add for every certificate of the store with X.509 encoding; the number handed over,
// -1 when the store could not be opened.
int enumerateRoots(RootCertificateSink add, void* user) {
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

void keepCopy(const unsigned char* der, size_t length, void* certificates) {
  try {
    static_cast<Certificates*>(certificates)->emplace_back(der, der + length);
  } catch (...) {
    // Without room for the copies the read ahead is given up below (the store is read again).
  }
}

DWORD WINAPI readAhead(void*) {
  Certificates copies;
  int count = -1;
  try {
    count = enumerateRoots(keepCopy, &copies);
  } catch (...) {
  }
  std::lock_guard<std::mutex> hold(ahead.lock);
  // A copy that could not be kept leaves the read ahead incomplete: the context reads itself.
  ahead.opened = count >= 0 && size_t(count) == copies.size();
  if (ahead.opened) ahead.certificates.swap(copies);
  ahead.state = ReadAhead::READY;
  ahead.done.notify_all();
  return 0;
}

}  // namespace

int systemRootsInLibraryDefaults() { return 0; }

void readSystemRootsAhead() {
  std::lock_guard<std::mutex> hold(ahead.lock);
  if (ahead.state != ReadAhead::NONE) return;
  HANDLE thread = CreateThread(nullptr, 0, readAhead, nullptr, 0, nullptr);
  if (!thread) return;
  CloseHandle(thread);
  ahead.state = ReadAhead::READING;
}

int forEachSystemRootCertificate(RootCertificateSink add, void* user) {
  Certificates certificates;
  bool taken = false;
  {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.done.wait(hold, [] { return ahead.state != ReadAhead::READING; });
    if (ahead.state == ReadAhead::READY) {
      ahead.state = ReadAhead::TAKEN;
      taken = ahead.opened;
      certificates.swap(ahead.certificates);
    }
  }
  // Without a read ahead, or one that could not open the store, the store is read now.
  if (!taken) return enumerateRoots(add, user);
  for (const auto& der : certificates) add(der.data(), der.size(), user);
  return int(certificates.size());
}

// The system's roots come from its store here; no folder of the library's is read.
int folderHoldsHashedCertificates(const char* folder) {
  (void)folder;
  return 0;
}
