// The run's saved TLS sessions, with the library's session calls replaced by recorders: a
// session is offered only to the name and port it was saved for, a later save replaces the
// earlier one, a session the library calls not resumable is not kept, and the release frees
// every reference taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "net/tls_api.h"
#include "net/tls_resume.h"

namespace {

// The stand-in library: a session is an int counted by its references; the "current
// session" of a connection is whatever the test put there.
std::map<void*, int> references;
void* currentSession = nullptr;
std::vector<void*> offered;
int resumable = 1;

void* getSession(void*) {
  if (currentSession) ++references[currentSession];
  return currentSession;
}
int setSession(void*, void* session) {
  offered.push_back(session);
  return 1;
}
void freeSession(void* session) { --references[session]; }
int isResumable(const void*) { return resumable; }

class TlsResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = tlsApi;
    tlsApi.SSL_get1_session = getSession;
    tlsApi.SSL_set_session = setSession;
    tlsApi.SSL_SESSION_free = freeSession;
    tlsApi.SSL_SESSION_is_resumable = isResumable;
    references.clear();
    offered.clear();
    resumable = 1;
    clearSessionCache(cache);
  }
  void TearDown() override { tlsApi = saved; }

  // Saves session (a fresh reference) for host and port.
  void save(int& session, const char* host, uint16_t port) {
    currentSession = &session;
    saveSession(cache, nullptr, host, port);
  }
  void* offer(const char* host, uint16_t port) {
    offered.clear();
    offerSavedSession(cache, nullptr, host, port);
    return offered.empty() ? nullptr : offered.back();
  }

  TlsApi saved{};
  TlsSessionCache cache{};
};

TEST_F(TlsResumeTest, OfferedOnlyToTheSameNameAndPort) {
  int first = 0;
  save(first, "Korvane.example", 443);
  struct Case {
    const char* host;
    uint16_t port;
    bool offered;
  } cases[] = {
      {"korvane.example", 443, true},    // names are compared without regard to case
      {"korvane.example", 8443, false},  // another port
      {"other.example", 443, false},     // another name
      {"127.0.0.1", 443, false},         // the address the name stands for
      {"korvane.example.", 443, false},  // not the same text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    EXPECT_EQ(c.offered ? static_cast<void*>(&first) : nullptr, offer(c.host, c.port));
  }
}

TEST_F(TlsResumeTest, ALaterSessionReplacesTheEarlierOne) {
  int first = 0, second = 0;
  save(first, "a.example", 443);
  save(second, "a.example", 443);
  EXPECT_EQ(&second, offer("a.example", 443));
  EXPECT_EQ(0, references[&first]);
  EXPECT_EQ(1, references[&second]);
}

TEST_F(TlsResumeTest, ANotResumableSessionLeavesTheEarlierOne) {
  int first = 0, ticketless = 0;
  save(first, "a.example", 443);
  resumable = 0;
  save(ticketless, "a.example", 443);
  EXPECT_EQ(&first, offer("a.example", 443));
  EXPECT_EQ(0, references[&ticketless]);
  // The older generations have no such check: every session is kept.
  tlsApi.SSL_SESSION_is_resumable = nullptr;
  save(ticketless, "a.example", 443);
  EXPECT_EQ(&ticketless, offer("a.example", 443));
}

TEST_F(TlsResumeTest, DroppedAndReleasedSessionsAreFreed) {
  constexpr int kCount = kSavedTlsSessions + 2;
  int sessions[kCount] = {};
  char names[kCount][8];
  for (int i = 0; i < kCount; ++i) {
    snprintf(names[i], sizeof names[i], "h%d", i);
    save(sessions[i], names[i], 443);
  }
  // More names than slots: the oldest gave way, the newest are offered.
  EXPECT_EQ(nullptr, offer("h0", 443));
  EXPECT_EQ(&sessions[kCount - 1], offer(names[kCount - 1], 443));
  dropSavedSession(cache, "h5", 443);
  EXPECT_EQ(nullptr, offer("h5", 443));
  releaseSavedSessions(cache);
  for (const auto& [session, count] : references) EXPECT_EQ(0, count);
  EXPECT_EQ(nullptr, offer("h9", 443));
}

}  // namespace
