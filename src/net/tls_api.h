// The TLS library, loaded by name at run time and never linked: TlsApi holds every entry
// point the program binds, bindTls loads a pair of OpenSSL libraries (newest generation
// first) and binds them, releaseTls cleans up and unloads them again.
#pragma once
#include <cstddef>
#include <cstdint>

#include <mutex>

#include "platform/dynlib.h"
#include "platform/tls_library.h"

// The library's objects are opaque to the program: every SSL_CTX, SSL, BIO, X509,
// X509_STORE, X509_VERIFY_PARAM and SSL_METHOD is a plain pointer here.
using TlsMethodFn = const void* (*)();
using TlsVoidFn = void (*)();

struct TlsApi {
  // 3: an OpenSSL 3 pair; 2: the 1.1 pair; 1: the 1.0 pair; 0: nothing loaded.
  int mode;
  LibHandle cryptoModule;
  LibHandle sslModule;

  // From the SSL library.
  void* (*BIO_new_ssl_connect)(void* ctx);
  TlsMethodFn DTLSv1_client_method;
  int (*SSL_connect)(void* ssl);
  long (*SSL_ctrl)(void* ssl, int cmd, long larg, void* parg);
  void (*SSL_CTX_free)(void* ctx);
  int (*SSL_CTX_load_verify_locations)(void* ctx, const char* file, const char* path);
  void* (*SSL_CTX_new)(const void* method);
  int (*SSL_do_handshake)(void* ssl);
  void (*SSL_free)(void* ssl);
  int (*SSL_get_error)(const void* ssl, int ret);
  long (*SSL_get_verify_result)(const void* ssl);
  TlsVoidFn SSL_load_error_strings;
  void* (*SSL_new)(void* ctx);
  int (*SSL_peek)(void* ssl, void* buf, int num);
  int (*SSL_read)(void* ssl, void* buf, int num);
  void (*SSL_set_bio)(void* ssl, void* rbio, void* wbio);
  void (*SSL_set_connect_state)(void* ssl);
  int (*SSL_write)(void* ssl, const void* buf, int num);
  TlsMethodFn SSLv3_client_method;
  TlsMethodFn SSLv23_client_method;
  TlsMethodFn TLS_client_method;
  TlsMethodFn TLSv1_client_method;
  TlsMethodFn TLSv1_1_client_method;
  TlsMethodFn TLSv1_2_client_method;
  // Verification (SSL library).
  void (*SSL_CTX_set_verify)(void* ctx, int mode, void* callback);
  void* (*SSL_CTX_get_cert_store)(const void* ctx);
  void* (*SSL_get0_param)(void* ssl);
  // The server's certificate with a reference of its own (X509_free it), null when none was
  // presented: "SSL_get_peer_certificate" in modes 1 and 2, "SSL_get1_peer_certificate" in 3.
  void* (*SSL_get_peer_certificate)(const void* ssl);
  // 1 when the handshake has finished; modes 2 and 3 (null in mode 1, where SSL_connect's
  // result alone says so).
  int (*SSL_is_init_finished)(const void* ssl);
  // Kept connections and resumed sessions (SSL library). SSL_session_reused is an adapter
  // over SSL_ctrl in mode 1; SSL_SESSION_is_resumable is missing before 1.1.1 and stays null
  // there (every session of those generations is a TLS 1.2 one, resumable once made).
  void* (*SSL_get1_session)(void* ssl);
  int (*SSL_set_session)(void* ssl, void* session);
  void (*SSL_SESSION_free)(void* session);
  int (*SSL_SESSION_is_resumable)(const void* session);
  int (*SSL_session_reused)(const void* ssl);
  int (*SSL_shutdown)(void* ssl);

  // From the crypto library.
  long (*BIO_ctrl)(void* bio, int cmd, long larg, void* parg);
  int (*BIO_free)(void* bio);
  void (*BIO_free_all)(void* bio);
  TlsMethodFn BIO_f_buffer;
  void* (*BIO_new)(const void* type);
  void* (*BIO_new_socket)(int sock, int closeFlag);
  void* (*BIO_pop)(void* bio);
  void* (*BIO_push)(void* bio, void* append);
  // A second reference to a BIO (from 1.1.0 on; null when missing).
  int (*BIO_up_ref)(void* bio);
  int (*BIO_read)(void* bio, void* data, int length);
  int (*BIO_write)(void* bio, const void* data, int length);
  TlsVoidFn CRYPTO_cleanup_all_ex_data;
  TlsVoidFn ERR_free_strings;
  TlsVoidFn ERR_load_BIO_strings;
  void (*ERR_print_errors_fp)(void* file);
  TlsVoidFn EVP_cleanup;
  TlsVoidFn OPENSSL_add_all_algorithms_conf;
  TlsVoidFn OPENSSL_add_all_algorithms_noconf;
  int (*OPENSSL_init_crypto)(uint64_t options, const void* settings);
  int (*CRYPTO_num_locks)();
  void (*CRYPTO_set_dynlock_create_callback)(void* callback);
  void (*CRYPTO_set_dynlock_destroy_callback)(void* callback);
  void (*CRYPTO_set_dynlock_lock_callback)(void* callback);
  void (*CRYPTO_set_id_callback)(void* callback);
  void (*CRYPTO_set_locking_callback)(void* callback);
  // Verification and error queue (crypto library).
  int (*X509_VERIFY_PARAM_set1_host)(void* param, const char* name, size_t length);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(void* param, const char* address);
  const char* (*X509_verify_cert_error_string)(long code);
  const char* (*X509_get_default_cert_file)();
  const char* (*X509_get_default_cert_dir)();
  void* (*d2i_X509)(void** out, const unsigned char** in, long length);
  void (*X509_free)(void* cert);
  int (*X509_STORE_add_cert)(void* store, void* cert);
  // The issuer lookup of a store (1.1 and later; null when missing): the system's roots are
  // then taken in when the store first lacks an issuer.
  int (*X509_STORE_CTX_get1_issuer)(void** issuer, void* storeCtx, void* cert);
  void* (*X509_STORE_CTX_get0_store)(void* storeCtx);
  void (*X509_STORE_set_get_issuer)(void* store, int (*lookup)(void** issuer, void* storeCtx, void* cert));
  int (*ERR_set_mark)();
  int (*ERR_pop_to_mark)();
  TlsVoidFn ERR_clear_error;
  unsigned long (*ERR_peek_error)();

  // "OPENSSL_init_ssl" (int (uint64_t, const void*)) in modes 2 and 3, "SSL_library_init"
  // (int ()) in mode 1; non-null means "bound".
  TlsVoidFn libraryInit;
};

extern TlsApi tlsApi;
// Held during binding and release. It lives as long as the process, so no first binding
// can race with the making or deleting of the lock itself.
extern std::mutex bindLock;

// OpenSSL's own values of the few constants the program passes.
constexpr int kBioCtrlReset = 1;
constexpr int kBioNoClose = 0;
constexpr int kBioCtrlSetBufferSize = 117;  // BIO_C_SET_BUFF_SIZE
constexpr int kSslCtrlMode = 33;
constexpr long kSslModeAutoRetry = 4;
constexpr int kSslCtrlSetTlsextHostname = 55;
constexpr int kSslCtrlGetSessionReused = 8;
constexpr int kSslCtrlSetReadAhead = 41;
constexpr long kTlsextNametypeHostName = 0;
constexpr int kSslVerifyPeer = 1;
constexpr long kX509VerifyOk = 0;
enum SslErrorCode : int {
  SSL_ERROR_CODE_NONE = 0,
  SSL_ERROR_CODE_SSL = 1,
  SSL_ERROR_CODE_WANT_READ = 2,
  SSL_ERROR_CODE_WANT_WRITE = 3,
  SSL_ERROR_CODE_WANT_X509_LOOKUP = 4,
  SSL_ERROR_CODE_SYSCALL = 5,
  SSL_ERROR_CODE_ZERO_RETURN = 6,
};
// OpenSSL 3's packed error code: the library in bits 23-30, the reason in bits 0-22.
constexpr unsigned long kErrLibSsl = 20;
constexpr unsigned long kSslReasonUnexpectedEofWhileReading = 294;
constexpr uint64_t kOpensslInitLoadCryptoStrings = 0x00000002;
constexpr uint64_t kOpensslInitAddAllCiphers = 0x00000004;
constexpr uint64_t kOpensslInitAddAllDigests = 0x00000008;
constexpr uint64_t kOpensslInitNoLoadConfig = 0x00000080;
constexpr uint64_t kOpensslInitLoadSslStrings = 0x00200000;

// True when a pair of TLS libraries is loaded and every entry point its mode requires is
// bound, also when that was already so (then nothing is loaded again). False when no pair
// could be loaded or a required name is missing: nothing stays loaded, TLS is unavailable,
// and the next call starts from scratch. Nothing is logged.
bool bindTls();
// Cleans the library up (mode 1) and unloads both libraries. The TLS
// objects of the run must have been freed before.
void releaseTls();

// Replaces the library pairs bindTls tries (null: the build's own names, newest first).
// The array must stay valid while in use. For tests.
void setTlsLibraryPairs(const TlsLibraryName* pairs, size_t count);
