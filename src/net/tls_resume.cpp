// The run's saved TLS sessions: a few slots keyed by server name and port, filled from
// connections that ended cleanly and offered to the next connection to the same name and port.
#include "net/tls_resume.h"

#include <mutex>

#include "net/tls_api.h"
#include "text/text.h"

namespace {

// Several workers may share one cache: every cache is used under it.
std::mutex cacheGuard;

SavedTlsSession* findSlot(TlsSessionCache& cache, const char* host, uint16_t port) {
  for (SavedTlsSession& slot : cache.slots)
    if (slot.session && slot.port == port && compareNoCase(slot.host, host) == 0) return &slot;
  return nullptr;
}

void freeSlot(SavedTlsSession& slot) {
  if (slot.session) tlsApi.SSL_SESSION_free(slot.session);
  slot.session = nullptr;
  slot.host[0] = '\0';
  slot.port = 0;
}

}  // namespace

void clearSessionCache(TlsSessionCache& cache) {
  std::lock_guard<std::mutex> hold(cacheGuard);
  for (SavedTlsSession& slot : cache.slots) {
    slot.host[0] = '\0';
    slot.port = 0;
    slot.session = nullptr;
  }
  cache.next = 0;
}

int offerSavedSession(TlsSessionCache& cache, void* ssl, const char* host, uint16_t port) {
  std::lock_guard<std::mutex> hold(cacheGuard);
  SavedTlsSession* slot = findSlot(cache, host, port);
  if (!slot) return 0;
  return tlsApi.SSL_set_session(ssl, slot->session) == 1;
}

void saveSession(TlsSessionCache& cache, void* ssl, const char* host, uint16_t port) {
  void* session = tlsApi.SSL_get1_session(ssl);
  if (!session) return;
  if (tlsApi.SSL_SESSION_is_resumable && tlsApi.SSL_SESSION_is_resumable(session) != 1) {
    tlsApi.SSL_SESSION_free(session);
    return;
  }
  std::lock_guard<std::mutex> hold(cacheGuard);
  SavedTlsSession* slot = findSlot(cache, host, port);
  if (!slot) {
    for (SavedTlsSession& free : cache.slots)
      if (!free.session) {
        slot = &free;
        break;
      }
  }
  if (!slot) {
    slot = &cache.slots[cache.next];
    cache.next = (cache.next + 1) % kSavedTlsSessions;
  }
  if (slot->session == session) {
    tlsApi.SSL_SESSION_free(session);  // the reference we were given; the slot holds its own
    return;
  }
  freeSlot(*slot);
  // The host is copied whole or the session is not kept: a cut name must never match.
  if (!copyText(slot->host, host)) {
    tlsApi.SSL_SESSION_free(session);
    slot->host[0] = '\0';
    return;
  }
  slot->port = port;
  slot->session = session;
}

void dropSavedSession(TlsSessionCache& cache, const char* host, uint16_t port) {
  std::lock_guard<std::mutex> hold(cacheGuard);
  if (SavedTlsSession* slot = findSlot(cache, host, port)) freeSlot(*slot);
}

void releaseSavedSessions(TlsSessionCache& cache) {
  std::lock_guard<std::mutex> hold(cacheGuard);
  for (SavedTlsSession& slot : cache.slots) freeSlot(slot);
  cache.next = 0;
}
