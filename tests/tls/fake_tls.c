/* Stand-ins for the OpenSSL libraries, built in several cuts for the binding tests: the
   crypto or the SSL half, of the new (1.1 / 3) or the old (1.0) generation, optionally
   without one name. They only answer the calls that binding and release make and record
   what those calls were given. */
#include <stdint.h>

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

#define STUB(name) \
  FAKE_EXPORT void name(void) {}
#define METHOD(name)                \
  FAKE_EXPORT const void* name(void) { \
    static const char marker = 0;    \
    return &marker;                  \
  }

/* What the library's own initialisation and clean-up calls received. */
FAKE_EXPORT uint64_t fake_init_options[16];
FAKE_EXPORT int fake_init_calls;
FAKE_EXPORT int fake_cleanup_calls;
FAKE_EXPORT int fake_generation(void) {
#if defined(FAKE_OLD)
  return 1;
#else
  return 2;
#endif
}

static int record(uint64_t options) {
  if (fake_init_calls < 16) fake_init_options[fake_init_calls] = options;
  ++fake_init_calls;
  return 1;
}

#if defined(FAKE_SSL)
STUB(BIO_new_ssl_connect)
METHOD(DTLSv1_client_method)
STUB(SSL_connect)
STUB(SSL_ctrl)
STUB(SSL_CTX_free)
STUB(SSL_CTX_load_verify_locations)
STUB(SSL_CTX_new)
STUB(SSL_do_handshake)
STUB(SSL_free)
STUB(SSL_get_error)
STUB(SSL_get_verify_result)
STUB(SSL_new)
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
STUB(SSL_get0_param)
#if defined(FAKE_OLD)
FAKE_EXPORT int SSL_library_init(void) { return record(0); }
FAKE_EXPORT void SSL_load_error_strings(void) { record(1); }
METHOD(SSLv3_client_method)
METHOD(SSLv23_client_method)
#else
FAKE_EXPORT int OPENSSL_init_ssl(uint64_t options, const void* settings) {
  (void)settings;
  return record(options);
}
METHOD(TLS_client_method)
#endif
#endif /* FAKE_SSL */

#if defined(FAKE_CRYPTO)
STUB(BIO_ctrl)
STUB(BIO_free)
STUB(BIO_free_all)
METHOD(BIO_f_buffer)
STUB(BIO_new)
STUB(BIO_new_socket)
STUB(BIO_pop)
STUB(BIO_push)
STUB(BIO_read)
STUB(BIO_write)
FAKE_EXPORT void ERR_load_BIO_strings(void) { record(2); }
STUB(ERR_print_errors_fp)
STUB(X509_VERIFY_PARAM_set1_host)
STUB(X509_VERIFY_PARAM_set1_ip_asc)
STUB(X509_verify_cert_error_string)
STUB(X509_get_default_cert_file)
STUB(X509_get_default_cert_dir)
STUB(d2i_X509)
STUB(X509_free)
STUB(X509_STORE_add_cert)
STUB(ERR_clear_error)
STUB(ERR_peek_error)
#if defined(FAKE_OLD)
FAKE_EXPORT void CRYPTO_cleanup_all_ex_data(void) { ++fake_cleanup_calls; }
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
