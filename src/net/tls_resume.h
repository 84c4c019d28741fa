// The TLS sessions a run has saved for resumption: one per server name and port that a
// verified connection of this run was made to, offered again only to that same name and
// port, and released at the end of the run.
#pragma once
#include <cstdint>

#include "config/fetch_options.h"

constexpr int kSavedTlsSessions = 8;

struct SavedTlsSession {
  char host[kUriSize];  // the name the session was verified for (and sent as server name)
  uint16_t port;
  void* session;  // the library's session object; null: the slot is free
};

struct TlsSessionCache {
  SavedTlsSession slots[kSavedTlsSessions];
  int next;  // the slot a new name and port takes when all are in use
};

// Empties the cache without releasing anything (for a cache that holds nothing yet).
void clearSessionCache(TlsSessionCache& cache);

// Offers the session saved for host and port to ssl (a session not yet shaken hands).
// Returns 1 when one was offered. Host names are compared without regard to case; nothing
// is offered to another name, to an address for a name, or to another port.
int offerSavedSession(TlsSessionCache& cache, void* ssl, const char* host, uint16_t port);

// Saves the current session of ssl (a connection whose handshake was verified and that
// ended without a fatal error) for host and port, replacing the one saved before. A
// session the library calls not resumable (a TLS 1.3 connection that got no ticket) is
// not saved and leaves the earlier one in place.
void saveSession(TlsSessionCache& cache, void* ssl, const char* host, uint16_t port);

// Forgets the session of host and port (a handshake that offered it failed).
void dropSavedSession(TlsSessionCache& cache, const char* host, uint16_t port);

// Releases every saved session. Before the context is freed at the end of the run.
void releaseSavedSessions(TlsSessionCache& cache);
