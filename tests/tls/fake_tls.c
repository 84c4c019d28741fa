/* Stand-ins for the OpenSSL libraries, built in several cuts for the binding tests: the
   crypto or the SSL half, of the new (1.1 / 3) or the old (1.0) generation, optionally
   without one name. They only answer the calls that binding and release make and record
   what those calls were given. The handshake cut (FAKE_HANDSHAKE) also plays a client
   handshake without any network traffic, ending as the fake_handshake_* values say, so the
   worker's judgement of a handshake can be tested without a TLS server. */
#include <stdint.h>

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

/* The generated function has the library's name but neither its parameters nor a result. It can be
   found by name when a library is bound, but nothing may rely on an answer from it. */
#define STUB(name) \
  FAKE_EXPORT void name(void) {}
/* Each function made here has a static marker of its own, so the pointer is not null, stays good
   after the call and tells one method from another by address alone. */
#define METHOD(name)                \
  FAKE_EXPORT const void* name(void) { \
    static const char marker = 0;    \
    return &marker;                  \
  }

/* What the library's own initialisation and clean-up calls received. */
FAKE_EXPORT uint64_t fake_init_options[16];
/* Calls past the end of the array are counted too: after 20 calls this is 20 while
   fake_init_options holds the first 16, so a reader must stop at the smaller number. */
FAKE_EXPORT int fake_init_calls;
/* Raised by the three clean-up functions of the old crypto cut; in the other cuts it stays 0. */
FAKE_EXPORT int fake_cleanup_calls;
/* Tells a test which cut it has loaded: 1 for the old generation, 2 for the new. */
FAKE_EXPORT int fake_generation(void) {
#if defined(FAKE_OLD)
  return 1;
#else
  return 2;
#endif
}

/* Shared by the initialisation calls of both generations. The 1 it returns is OpenSSL's value for
   success. Nothing is locked here, so these calls have to come from one thread at a time. */
static int record(uint64_t options) {
  if (fake_init_calls < 16) fake_init_options[fake_init_calls] = options;
  ++fake_init_calls;
  return 1;
}

#if defined(FAKE_HANDSHAKE) && defined(FAKE_SSL)
/* What the next handshake does: SSL_connect's result and SSL_get_error's answer, whether a
   certificate is presented, the verification result, SSL_is_init_finished's answer. */
FAKE_EXPORT int fake_handshake_result = 1;
/* The starting values together describe a handshake that succeeds: SSL_connect gives 1, the error
   is 0 (SSL_ERROR_NONE), a certificate is there and its verification gives 0 (X509_V_OK). Nothing
   here puts them back, so a test that changes one has to restore it. */
FAKE_EXPORT int fake_handshake_error = 0;
FAKE_EXPORT int fake_handshake_certificate = 1;
FAKE_EXPORT long fake_handshake_verify = 0;
FAKE_EXPORT int fake_handshake_finished = 1;
/* Its address stands for the objects this half hands out; no function here reads through it. The
   crypto block declares it again, which C allows for a static without an initialiser: a cut with
   both halves still has one object. */
static char fake_object;
FAKE_EXPORT int SSL_connect(void* ssl) {
  (void)ssl;
  return fake_handshake_result;
}
/* Several OpenSSL calls, such as setting the host name for SNI, are macros over SSL_ctrl; the
   fixed 1 lets them all succeed, whatever cmd is. */
FAKE_EXPORT long SSL_ctrl(void* ssl, int cmd, long larg, void* parg) {
  (void)ssl, (void)cmd, (void)larg, (void)parg;
  return 1;
}
FAKE_EXPORT void* SSL_CTX_new(const void* method) {
  (void)method;
  return &fake_object;
}
FAKE_EXPORT int SSL_get_error(const void* ssl, int ret) {
  (void)ssl, (void)ret;
  return fake_handshake_error;
}
FAKE_EXPORT long SSL_get_verify_result(const void* ssl) {
  (void)ssl;
  return fake_handshake_verify;
}
FAKE_EXPORT void* SSL_new(void* ctx) {
  (void)ctx;
  return &fake_object;
}
FAKE_EXPORT void* SSL_get0_param(void* ssl) {
  (void)ssl;
  return &fake_object;
}
FAKE_EXPORT void* SSL_get1_peer_certificate(const void* ssl) {
  (void)ssl;
  return fake_handshake_certificate ? &fake_object : 0;
}
/* Goes through the newer name so that both give the same answer, whichever of them the caller has
   bound. */
FAKE_EXPORT void* SSL_get_peer_certificate(const void* ssl) { return SSL_get1_peer_certificate(ssl); }
FAKE_EXPORT int SSL_is_init_finished(const void* ssl) {
  (void)ssl;
  return fake_handshake_finished;
}
#elif defined(FAKE_SSL)
/* Without the handshake cut the names are still exported, as empty functions. The old generation
   goes without SSL_get1_peer_certificate and SSL_is_init_finished, so a lookup of either fails
   there. */
STUB(SSL_connect)
STUB(SSL_ctrl)
STUB(SSL_CTX_new)
STUB(SSL_get_error)
STUB(SSL_get_verify_result)
STUB(SSL_new)
STUB(SSL_get0_param)
STUB(SSL_get_peer_certificate)
#if !defined(FAKE_OLD)
STUB(SSL_get1_peer_certificate)
STUB(SSL_is_init_finished)
#endif
#endif

#if defined(FAKE_SSL)
STUB(BIO_new_ssl_connect)
METHOD(DTLSv1_client_method)
STUB(SSL_CTX_free)
STUB(SSL_CTX_load_verify_locations)
STUB(SSL_do_handshake)
STUB(SSL_free)
STUB(SSL_peek)
#if !defined(FAKE_DROP_SSL_READ)
STUB(SSL_read)
#endif
STUB(SSL_set_bio)
STUB(SSL_set_connect_state)
STUB(SSL_write)
#if !defined(FAKE_DROP_TLSV1)
METHOD(TLSv1_client_method)
#endif
METHOD(TLSv1_1_client_method)
METHOD(TLSv1_2_client_method)
STUB(SSL_CTX_set_verify)
STUB(SSL_CTX_get_cert_store)
STUB(SSL_get1_session)
STUB(SSL_set_session)
STUB(SSL_SESSION_free)
STUB(SSL_shutdown)
#if defined(FAKE_OLD)
FAKE_EXPORT int SSL_library_init(void) { return record(0); }
/* The old calls take no options, so each records a number of its own: 0 for SSL_library_init, 1
   here, 3 for OPENSSL_add_all_algorithms_noconf. ERR_load_BIO_strings records 2 in both
   generations. The array then shows which calls were made and in what order. */
FAKE_EXPORT void SSL_load_error_strings(void) { record(1); }
METHOD(SSLv3_client_method)
METHOD(SSLv23_client_method)
#else
FAKE_EXPORT int OPENSSL_init_ssl(uint64_t options, const void* settings) {
  (void)settings;
  return record(options);
}
METHOD(TLS_client_method)
STUB(SSL_session_reused)
#if !defined(FAKE_DROP_IS_RESUMABLE)
STUB(SSL_SESSION_is_resumable)
#endif
#endif
#endif /* FAKE_SSL */

#if defined(FAKE_HANDSHAKE) && defined(FAKE_CRYPTO)
static char fake_object;
FAKE_EXPORT void* BIO_new_socket(int sock, int closeFlag) {
  (void)sock, (void)closeFlag;
  return &fake_object;
}
FAKE_EXPORT int X509_VERIFY_PARAM_set1_host(void* param, const char* name, unsigned long length) {
  (void)param, (void)name, (void)length;
  return 1;
}
FAKE_EXPORT int X509_VERIFY_PARAM_set1_ip_asc(void* param, const char* address) {
  (void)param, (void)address;
  return 1;
}
FAKE_EXPORT const char* X509_verify_cert_error_string(long code) {
  /* 18 is OpenSSL's code for a self-signed leaf certificate, so fake_handshake_verify = 18 leads
     to the first text; any other code, 0 included, gets the second. */
  return code == 18 ? "self-signed certificate" : "some verification error";
}
/* 0 is OpenSSL's sign for an empty error queue. */
FAKE_EXPORT unsigned long ERR_peek_error(void) { return 0; }
FAKE_EXPORT const char* X509_get_default_cert_file(void) { return "/nonexistent/cert.pem"; }
FAKE_EXPORT const char* X509_get_default_cert_dir(void) { return "/nonexistent/certs"; }
#elif defined(FAKE_CRYPTO)
STUB(BIO_new_socket)
STUB(X509_VERIFY_PARAM_set1_host)
STUB(X509_VERIFY_PARAM_set1_ip_asc)
STUB(X509_verify_cert_error_string)
STUB(ERR_peek_error)
STUB(X509_get_default_cert_file)
STUB(X509_get_default_cert_dir)
#endif

#if defined(FAKE_CRYPTO)
STUB(BIO_ctrl)
STUB(BIO_free)
STUB(BIO_free_all)
METHOD(BIO_f_buffer)
STUB(BIO_new)
STUB(BIO_pop)
STUB(BIO_push)
STUB(BIO_read)
STUB(BIO_write)
FAKE_EXPORT void ERR_load_BIO_strings(void) { record(2); }
STUB(ERR_print_errors_fp)
STUB(d2i_X509)
STUB(X509_free)
STUB(X509_STORE_add_cert)
STUB(ERR_clear_error)
#if defined(FAKE_OLD)
FAKE_EXPORT void CRYPTO_cleanup_all_ex_data(void) { ++fake_cleanup_calls; }
/* Clean-up calls share one counter, so a complete old-style clean-up leaves 3 without telling
   which call came first. */
FAKE_EXPORT void ERR_free_strings(void) { ++fake_cleanup_calls; }
FAKE_EXPORT void EVP_cleanup(void) { ++fake_cleanup_calls; }
STUB(OPENSSL_add_all_algorithms_conf)
FAKE_EXPORT void OPENSSL_add_all_algorithms_noconf(void) { record(3); }
STUB(CRYPTO_num_locks)
STUB(CRYPTO_set_dynlock_create_callback)
STUB(CRYPTO_set_dynlock_destroy_callback)
STUB(CRYPTO_set_dynlock_lock_callback)
STUB(CRYPTO_set_id_callback)
STUB(CRYPTO_set_locking_callback)
#else
FAKE_EXPORT int OPENSSL_init_crypto(uint64_t options, const void* settings) {
  (void)settings;
  return record(options);
}
#endif
#endif /* FAKE_CRYPTO */
