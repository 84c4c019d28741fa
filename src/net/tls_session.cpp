// TLS sessions over the transport's own sockets: the context of a run with its trusted
// authorities, the non-blocking handshake with server name and host check, reads, writes
// and the release of the session objects.
#include "net/tls_session.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "config/fetch_options.h"
#include "config/profile.h"
#include "diag/error_text.h"
#include "diag/log.h"
#include "front/front.h"
#include "net/address_text.h"
#include "net/tls_api.h"
#include "net/tls_resume.h"
#include "platform/cert_store.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

// Where the sessions saved for resumption are kept: the run's shared ones, else conn's own.
TlsSessionCache& savedSessions(Connection& conn) { return conn.shared ? conn.shared->sessions : conn.sessions; }

// "h:65535" and more fit in a URI-sized host plus the port.
constexpr size_t kConnectTextSize = kUriSize + 8;
// The read buffer in front of a session's socket object: the most one socket read takes.
constexpr long kTlsReadBufferSize = 1048576;

// One certificate of the system's root store into the context's store. A certificate the
// library cannot read, or one already there, is passed over.
void addRootCertificate(const unsigned char* der, size_t length, void* store) {
  if (length > LONG_MAX) return;
  const unsigned char* p = der;
  void* cert = tlsApi.d2i_X509(nullptr, &p, long(length));
  if (!cert) return;
  tlsApi.X509_STORE_add_cert(store, cert);
  tlsApi.X509_free(cert);
}

// The stores that have taken in the system's roots on need (see issuerOnNeed). A new
// context's store is taken off first: it may have the address of one that was freed.
struct RootsOnNeed {
  std::mutex lock;
  std::vector<void*> stores;
};
RootsOnNeed& rootsOnNeed = *new RootsOnNeed;  // never destroyed: a lookup may run at the end

void forgetRootsOnNeed(void* store) {
  std::lock_guard<std::mutex> hold(rootsOnNeed.lock);
  rootsOnNeed.stores.erase(std::remove(rootsOnNeed.stores.begin(), rootsOnNeed.stores.end(), store),
                           rootsOnNeed.stores.end());
}

// Takes the system's roots into store if it has not taken them yet: 1 when they were taken
// now, 0 when they were there already. Another session of the same context waits here until
// they are in. The library's error queue is left as it was (a certificate that is already in
// the store, or that the library cannot read, leaves an error entry there).
int takeSystemRootsOnce(void* store) {
  std::lock_guard<std::mutex> hold(rootsOnNeed.lock);
  if (std::find(rootsOnNeed.stores.begin(), rootsOnNeed.stores.end(), store) != rootsOnNeed.stores.end()) return 0;
  rootsOnNeed.stores.push_back(store);
  tlsApi.ERR_set_mark();
  forEachSystemRootCertificate(addRootCertificate, store);
  tlsApi.ERR_pop_to_mark();
  return 1;
}

// The issuer lookup of a store whose system roots are taken in on need: the store's own
// authorities (those of the settings) first, and only when they lack the issuer the
// system's roots as well, after which the lookup is made again. Every chain is still
// verified against the system's roots and the settings' authorities together; a chain that
// ends in an authority of the settings is only verified without reading the system's store,
// which under Wine costs about 0.3 s in every process.
int issuerOnNeed(void** issuer, void* storeCtx, void* cert) {
  const int found = tlsApi.X509_STORE_CTX_get1_issuer(issuer, storeCtx, cert);
  if (found != 0) return found;
  void* store = tlsApi.X509_STORE_CTX_get0_store(storeCtx);
  if (!store || !takeSystemRootsOnce(store)) return 0;
  return tlsApi.X509_STORE_CTX_get1_issuer(issuer, storeCtx, cert);
}

bool rootsOnNeedBound() {
  return tlsApi.X509_STORE_CTX_get1_issuer && tlsApi.X509_STORE_CTX_get0_store && tlsApi.X509_STORE_set_get_issuer &&
         tlsApi.ERR_set_mark && tlsApi.ERR_pop_to_mark;
}

// A PEM bundle file or a folder of hashed certificates named by the settings, when set. A
// relative name is beside the settings file: what is trusted never depends on the current
// folder, where downloads go.
void loadSettingLocation(void* ctx, const char* key, bool folder) {
  char value[kPathSize] = "";
  const char* settingsFile = fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr;
  const ProfileItem item{"TLS", key, "", value, settingsFile, PROFILE_STRING | sizeof value};
  readProfileItem(item);
  value[sizeof value - 1] = '\0';
  if (!value[0]) return;
  char location[kPathSize * 2];
  // The library's own form of the name (UTF-8 on Windows); up to three bytes a character.
  char name[kPathSize * 6];
  if (!resolveBesideSettings(settingsFile, value, location, sizeof location) ||
      !tlsLibraryPathName(location, folder, name, sizeof name) ||
      tlsApi.SSL_CTX_load_verify_locations(ctx, folder ? nullptr : name, folder ? name : nullptr) != 1)
    writeLog(kLogApiError, "API SSL_CTX_load_verify_locations(%s) failed !", value);
}

// The trusted authorities: the system's (the library's default locations on Linux, the
// root store copied over on Windows, when a chain first needs it), then those of the settings.
void loadAuthorities(void* ctx) {
  if (systemRootsInLibraryDefaults()) {
    // The default file and folder by name, not through the library's environment
    // variables: nothing outside the settings changes what is trusted. A folder of hashed
    // names holds the same authorities as the file and is read one certificate per need;
    // the file, read whole, costs tens of milliseconds, so it is read only without such a
    // folder.
    const char* folder = tlsApi.X509_get_default_cert_dir();
    if (!folderHoldsHashedCertificates(folder))
      tlsApi.SSL_CTX_load_verify_locations(ctx, tlsApi.X509_get_default_cert_file(), nullptr);
    tlsApi.SSL_CTX_load_verify_locations(ctx, nullptr, folder);
  } else {
    // The system's roots when a chain first needs them (the 1.0 generation lacks the
    // lookup hook: there they are taken in now).
    void* store = tlsApi.SSL_CTX_get_cert_store(ctx);
    if (store && rootsOnNeedBound()) {
      forgetRootsOnNeed(store);
      tlsApi.X509_STORE_set_get_issuer(store, issuerOnNeed);
    } else if (store) {
      forEachSystemRootCertificate(addRootCertificate, store);
    }
  }
  loadSettingLocation(ctx, "CAFile", false);
  loadSettingLocation(ctx, "CAPath", true);
  tlsApi.ERR_clear_error();
}

// Frees the session objects of the attempt (the socket object with the session). A verified
// session without a fatal error is saved for resumption and shut down first.
void releaseSession(Connection& conn) {
  if (conn.tlsSession && conn.tlsVerified && !conn.tlsFatal) {
    saveSession(savedSessions(conn), conn.tlsSession, conn.tlsHost, conn.tlsPort);
    tlsApi.SSL_shutdown(conn.tlsSession);
    tlsApi.ERR_clear_error();
  }
  conn.tlsVerified = 0;
  conn.tlsFatal = 0;
  if (conn.tlsSession)
    tlsApi.SSL_free(conn.tlsSession);
  else if (conn.tlsConn)
    tlsApi.BIO_free(conn.tlsConn);
  conn.tlsSession = nullptr;
  conn.tlsConn = nullptr;
}

enum SetupOutcome { SETUP_DONE, SETUP_NO_CONTEXT, SETUP_NO_SOCKET_OBJECT, SETUP_NO_SESSION };

// The object the session reads from: a buffer of kTlsReadBufferSize in front of the socket
// object, so that one socket read takes many records and the library reads each record out
// of memory. Every socket read is a round trip to the Wine server under Wine; the library's
// own read-ahead buffer holds one record and, made larger, moves what is left in it to its
// front for every record. The socket object itself when the library lacks what it takes
// (the session then writes to the socket object directly, and owns a reference of each).
void* bufferedReader(void* socketObject) {
  if (!tlsApi.BIO_f_buffer || !tlsApi.BIO_new || !tlsApi.BIO_push || !tlsApi.BIO_ctrl || !tlsApi.BIO_up_ref)
    return socketObject;
  void* buffer = tlsApi.BIO_new(tlsApi.BIO_f_buffer());
  if (!buffer) return socketObject;
  int readSide = 0;
  if (tlsApi.BIO_ctrl(buffer, kBioCtrlSetBufferSize, kTlsReadBufferSize, &readSide) != 1 ||
      tlsApi.BIO_up_ref(socketObject) != 1) {
    tlsApi.BIO_free(buffer);
    tlsApi.ERR_clear_error();
    return socketObject;
  }
  tlsApi.BIO_push(buffer, socketObject);
  return buffer;
}

// Makes the socket object over conn.sock and the session over it, in auto-retry mode and
// the client role, sending host as the server name and checking the certificate against it.
SetupOutcome setUpSession(Connection& conn, const char* host) {
  if (!conn.ctx) return SETUP_NO_CONTEXT;
  tlsApi.ERR_clear_error();
  conn.tlsConn = tlsApi.BIO_new_socket(int(conn.sock), kBioNoClose);
  if (!conn.tlsConn) return SETUP_NO_SOCKET_OBJECT;
  conn.tlsSession = tlsApi.SSL_new(conn.ctx);
  if (!conn.tlsSession) return SETUP_NO_SESSION;
  void* reader = bufferedReader(conn.tlsConn);
  tlsApi.SSL_set_bio(conn.tlsSession, reader, conn.tlsConn);
  tlsApi.SSL_ctrl(conn.tlsSession, kSslCtrlMode, kSslModeAutoRetry, nullptr);
  // Without the buffer, reads take what the socket holds, not one record header and then its
  // body: half the reads on a long transfer.
  if (reader == conn.tlsConn) tlsApi.SSL_ctrl(conn.tlsSession, kSslCtrlSetReadAhead, 1, nullptr);
  tlsApi.SSL_set_connect_state(conn.tlsSession);
  void* param = tlsApi.SSL_get0_param(conn.tlsSession);
  int named;
  // A host written as an address (dotted IPv4, or IPv6 in brackets) is checked against the
  // certificate's IP addresses and gets no server name: names only, never addresses, go
  // into SNI.
  SocketAddress literal{};
  if (hostLiteral(host, literal)) {
    char text[kAddressTextSize];
    formatAddressText(literal, text, sizeof text);
    named = param && tlsApi.X509_VERIFY_PARAM_set1_ip_asc(param, text) == 1;
  } else {
    named = param && tlsApi.X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
    if (named)
      tlsApi.SSL_ctrl(conn.tlsSession, kSslCtrlSetTlsextHostname, kTlsextNametypeHostName, const_cast<char*>(host));
  }
  // A session that could not be told which host to check is no session.
  return named ? SETUP_DONE : SETUP_NO_SESSION;
}

// Time left of a limit that began at start; 0 when it has run out.
uint32_t remainingMs(uint64_t start) {
  const uint64_t elapsed = tickMs() - start;
  return elapsed >= netTimeoutMs ? 0 : uint32_t(netTimeoutMs - elapsed);
}

// Waits for what the library asked for (readable for WANT_READ, writable for WANT_WRITE)
// within what is left of the limit begun at start.
TlsIoOutcome waitForLibrary(Connection& conn, int want, uint64_t start, uint32_t& error) {
  const uint32_t limit = remainingMs(start);
  if (limit == 0) return TLS_IO_TIMED_OUT;
  const uint32_t mask = want == SSL_ERROR_CODE_WANT_WRITE ? uint32_t(SOCKET_EVENT_WRITE)
                                                          : uint32_t(SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE);
  uint32_t events = 0;
  switch (socketWait(conn.sock, mask, runState.stopRequested, limit, events, error)) {
    case SOCKET_WAIT_READY:
      return TLS_IO_DONE;
    case SOCKET_WAIT_TIMED_OUT:
      return TLS_IO_TIMED_OUT;
    case SOCKET_WAIT_STOPPED:
      return TLS_IO_STOPPED;
    case SOCKET_WAIT_FAILED:
      break;
  }
  return TLS_IO_FAILED;
}

struct Handshake {
  TlsIoOutcome outcome;
  int ret;         // the last SSL_connect result
  int sslError;    // its SSL_get_error
  uint32_t error;  // the socket error the system holds, or the failed wait's
  int wantWrite;   // a time-out came while waiting to write
};

// The client handshake, non-blocking, within one limit of netTimeoutMs.
Handshake shakeHands(Connection& conn) {
  Handshake h{TLS_IO_DONE, 0, 0, 0, 0};
  const uint64_t start = tickMs();
  for (;;) {
    if (runState.stopRequested.load()) {
      h.outcome = TLS_IO_STOPPED;
      return h;
    }
    tlsApi.ERR_clear_error();
    h.ret = tlsApi.SSL_connect(conn.tlsSession);
    if (h.ret > 0) return h;
    h.sslError = tlsApi.SSL_get_error(conn.tlsSession, h.ret);
    if (h.sslError == SSL_ERROR_CODE_NONE) return h;
    if (h.sslError != SSL_ERROR_CODE_WANT_READ && h.sslError != SSL_ERROR_CODE_WANT_WRITE) {
      // A failed verification, a protocol error, or the peer gone: no retry can help.
      h.error = socketLastError();
      h.outcome = TLS_IO_FAILED;
      return h;
    }
    h.wantWrite = h.sslError == SSL_ERROR_CODE_WANT_WRITE;
    const TlsIoOutcome waited = waitForLibrary(conn, h.sslError, start, h.error);
    if (waited != TLS_IO_DONE) {
      h.outcome = waited;
      return h;
    }
  }
}

enum SessionPath { PATH_DIRECT, PATH_TUNNEL };

// Why a handshake is not to be used; null when it counts: the library says it finished,
// the server presented a certificate and its verification came out OK. certificateRefused
// tells whether the certificate itself is the reason (no other attempt can change that).
const char* refusalOf(Connection& conn, const Handshake& h, bool& certificateRefused) {
  certificateRefused = false;
  const long verify = tlsApi.SSL_get_verify_result(conn.tlsSession);
  if (verify != kX509VerifyOk) {
    certificateRefused = true;
    const char* reason = tlsApi.X509_verify_cert_error_string(verify);
    return reason ? reason : "";
  }
  if (h.outcome != TLS_IO_DONE) return nullptr;  // failed for another reason: its own line
  const bool finished =
      h.ret == 1 && (!tlsApi.SSL_is_init_finished || tlsApi.SSL_is_init_finished(conn.tlsSession) == 1);
  if (!finished) return "the handshake did not finish";
  void* certificate = tlsApi.SSL_get_peer_certificate(conn.tlsSession);
  if (!certificate) {
    certificateRefused = true;
    return "the server presented no certificate";
  }
  tlsApi.X509_free(certificate);
  return nullptr;
}

// Logs the failure of a handshake with its path's line and, when the handshake was refused
// for its certificate (or done without one), the reason on the next line.
void logHandshakeFailure(SessionPath path, const char* connectText, const char* host, const Handshake& h,
                         const char* refusal) {
  if (path == PATH_DIRECT)
    writeLog(kLogApiError, "API BIO_do_connect(,%s) failed(%08X/%s) !", connectText, h.error,
             ErrorText(h.error).text());
  else
    writeLog(kLogApiError, "API SSL_connect() failed(%d/%d/%08X/%s) !", h.ret, h.sslError, h.error,
             ErrorText(h.error).text());
  if (refusal) writeLog(kLogError, "Certificate of %s not verified: %s", host, refusal);
}

// The common road of both paths: the session objects, the handshake and its log lines.
int openSession(Connection& conn, SessionPath path, const char* host, uint16_t port, const char* connectText,
                int32_t& result) {
  conn.tlsVerified = 0;
  conn.tlsFatal = 0;
  const SetupOutcome setup = setUpSession(conn, host);
  // Only a session saved for this very name and port is offered; setUpSession has given the
  // same name for the server name and the certificate check.
  const int offered = setup == SETUP_DONE && offerSavedSession(savedSessions(conn), conn.tlsSession, host, port);
  if (setup != SETUP_DONE) {
    const uint32_t error = socketLastError();
    result = OtherError;
    conn.broken = 1;
    if (setup == SETUP_NO_CONTEXT)
      writeLog(kLogError, "SSL context for https could not make !");
    else if (path == PATH_DIRECT)
      writeLog(kLogApiError, "API BIO_new_ssl_connect() failed(%08X/%s) !", error, ErrorText(error).text());
    else if (setup == SETUP_NO_SOCKET_OBJECT)
      writeLog(kLogApiError, "API BIO_new_socket() failed(%08X/%s) !", error, ErrorText(error).text());
    else
      writeLog(kLogApiError, "API SSL_new() failed(%08X/%s) !", error, ErrorText(error).text());
    releaseSession(conn);
    return 0;
  }

  Handshake h = shakeHands(conn);
  // Nothing unverified is ever used, whatever the library's result said.
  bool certificateRefused = false;
  const char* refusal = nullptr;
  if (h.outcome == TLS_IO_DONE || h.outcome == TLS_IO_FAILED || h.outcome == TLS_IO_CUT)
    refusal = refusalOf(conn, h, certificateRefused);
  if (h.outcome == TLS_IO_DONE && refusal) {
    h.outcome = TLS_IO_FAILED;
    h.error = 0;
  }
  // A session that went with a failed handshake is not offered again.
  if (h.outcome != TLS_IO_DONE && h.outcome != TLS_IO_CLOSED && offered)
    dropSavedSession(savedSessions(conn), host, port);
  switch (h.outcome) {
    case TLS_IO_DONE:
    case TLS_IO_CLOSED:
      break;
    case TLS_IO_STOPPED:
      conn.broken = 1;
      releaseSession(conn);
      return 0;
    case TLS_IO_TIMED_OUT:
      result = Timeout;
      conn.broken = 1;
      if (h.wantWrite)
        writeLog(kLogError, "Timeout for send request to %s !", host);
      else
        writeLog(kLogError, "Timeout for receive reponse from %s !", host);
      frontTimeoutNotice();
      releaseSession(conn);
      return 0;
    case TLS_IO_FAILED:
    case TLS_IO_CUT:
      result = h.error == kSocketTimedOut ? Timeout : OtherError;
      conn.broken = 1;
      // A refused certificate is the same on every attempt.
      if (certificateRefused) conn.failedForGood = 1;
      logHandshakeFailure(path, connectText, host, h, refusal);
      releaseSession(conn);
      return 0;
  }
  if (path == PATH_DIRECT)
    writeLog(kLogProgress, "BIO_do_connect %s", connectText);
  else
    writeLog(kLogProgress, "SSL_connect() successed");
  conn.tlsVerified = 1;
  char peerText[kConnectTextSize];
  formatText(peerText, sizeof peerText, "%s:%hu", host, port);
  if (tlsApi.SSL_session_reused(conn.tlsSession) == 1)
    writeLog(kLogProgress, "Resume SSL session with %s.", peerText);
  else
    writeLog(kLogProgress, "New SSL session with %s.", peerText);
  return 1;
}

// Whether an error queue entry of a failed read is OpenSSL 3's report of a peer that closed
// the socket without ending the session.
bool isUnexpectedEof(unsigned long code) {
  return tlsApi.mode == 3 && ((code >> 23) & 0xFF) == kErrLibSsl &&
         (code & 0x7FFFFF) == kSslReasonUnexpectedEofWhileReading;
}

}  // namespace

void makeContext(Connection& conn) {
  conn.ctx = tlsApi.SSL_CTX_new(tlsApi.SSLv23_client_method());
  if (!conn.ctx) {
    writeLog(kLogApiError, "API SSL_CTX_new() failed !");
    tlsApi.ERR_clear_error();
    return;
  }
  tlsApi.SSL_CTX_set_verify(conn.ctx, kSslVerifyPeer, nullptr);
  loadAuthorities(conn.ctx);
}

int openDirect(Connection& conn, const char* host, uint16_t port, int32_t& result) {
  char connectText[kConnectTextSize];
  formatText(connectText, sizeof connectText, "%s:%hu", host, port);
  return openSession(conn, PATH_DIRECT, host, port, connectText, result);
}

int openOverSocket(Connection& conn, const char* host, uint16_t port, int32_t& result) {
  return openSession(conn, PATH_TUNNEL, host, port, "", result);
}

int tlsSessionStillOpen(Connection& conn) {
  if (!conn.tlsSession) return 0;
  char byte;
  tlsApi.ERR_clear_error();
  const int r = tlsApi.SSL_peek(conn.tlsSession, &byte, 1);
  if (r > 0) return 0;
  const int e = tlsApi.SSL_get_error(conn.tlsSession, r);
  tlsApi.ERR_clear_error();
  if (e == SSL_ERROR_CODE_WANT_READ || e == SSL_ERROR_CODE_WANT_WRITE) return 1;
  if (e != SSL_ERROR_CODE_ZERO_RETURN) conn.tlsFatal = 1;
  return 0;
}

void resetTls(Connection& conn) {
  if (!conn.tlsSession && !conn.tlsConn) return;
  releaseSession(conn);
}

void freeTls(Connection& conn) {
  resetTls(conn);
  if (conn.shared) {
    conn.ctx = nullptr;
    conn.tlsPrepared = 0;
    return;
  }
  if (conn.ctx) {
    releaseSavedSessions(conn.sessions);
    tlsApi.SSL_CTX_free(conn.ctx);
  }
  conn.ctx = nullptr;
  releaseTls();
}

void freeSharedTls(SharedTls& shared) {
  std::lock_guard<std::mutex> hold(shared.guard);
  if (shared.ctx) {
    releaseSavedSessions(shared.sessions);
    tlsApi.SSL_CTX_free(shared.ctx);
  }
  shared.ctx = nullptr;
  shared.prepared = 0;
}

TlsIoOutcome tlsRead(Connection& conn, void* data, size_t length, size_t& count, uint32_t& error) {
  count = 0;
  error = 0;
  const int want = length > size_t(INT_MAX) ? INT_MAX : int(length);
  const uint64_t start = tickMs();
  for (;;) {
    if (runState.stopRequested.load()) return TLS_IO_STOPPED;
    tlsApi.ERR_clear_error();
    const int r = tlsApi.SSL_read(conn.tlsSession, data, want);
    if (r > 0) {
      count = size_t(r);
      return TLS_IO_DONE;
    }
    const int e = tlsApi.SSL_get_error(conn.tlsSession, r);
    if (e == SSL_ERROR_CODE_ZERO_RETURN) return TLS_IO_CLOSED;
    if (e == SSL_ERROR_CODE_WANT_READ || e == SSL_ERROR_CODE_WANT_WRITE) {
      const TlsIoOutcome waited = waitForLibrary(conn, e, start, error);
      if (waited != TLS_IO_DONE) return waited;
      continue;
    }
    error = socketLastError();
    // After such an error the library allows no shutdown of the session.
    conn.tlsFatal = 1;
    // A peer that closes the socket without ending the session (as many servers do after
    // "Connection: close"): the end of the data, but one that an attacker can forge, so the
    // caller tells it apart from close_notify.
    if (e == SSL_ERROR_CODE_SYSCALL && r == 0) return TLS_IO_CUT;
    if (e == SSL_ERROR_CODE_SSL && isUnexpectedEof(tlsApi.ERR_peek_error())) return TLS_IO_CUT;
    return TLS_IO_FAILED;
  }
}

TlsIoOutcome tlsWrite(Connection& conn, const void* data, size_t length, size_t& count, uint32_t& error) {
  count = 0;
  error = 0;
  const int piece = length > size_t(INT_MAX) ? INT_MAX : int(length);
  if (piece == 0) return TLS_IO_DONE;
  const uint64_t start = tickMs();
  for (;;) {
    if (runState.stopRequested.load()) return TLS_IO_STOPPED;
    tlsApi.ERR_clear_error();
    const int r = tlsApi.SSL_write(conn.tlsSession, data, piece);
    if (r > 0) {
      count = size_t(r);
      return TLS_IO_DONE;
    }
    const int e = tlsApi.SSL_get_error(conn.tlsSession, r);
    if (e == SSL_ERROR_CODE_WANT_READ || e == SSL_ERROR_CODE_WANT_WRITE) {
      const TlsIoOutcome waited = waitForLibrary(conn, e, start, error);
      if (waited != TLS_IO_DONE) return waited;
      continue;
    }
    error = socketLastError();
    if (e != SSL_ERROR_CODE_ZERO_RETURN) conn.tlsFatal = 1;
    return e == SSL_ERROR_CODE_ZERO_RETURN ? TLS_IO_CLOSED : TLS_IO_FAILED;
  }
}
