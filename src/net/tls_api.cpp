// Binding of the TLS library: the tables of entry points per library and mode, the small
// adapters that hide the differences between the generations, and the mode-dependent
// initialisation and clean-up.
#include "net/tls_api.h"

#include <cstring>

TlsApi tlsApi;
std::mutex bindLock;

namespace {

// The modes in which an entry is looked up.
enum ModeBits : unsigned {
  MODE_1 = 1u << 1,
  MODE_2 = 1u << 2,
  MODE_3 = 1u << 3,
  MODES_ALL = MODE_1 | MODE_2 | MODE_3,
  MODES_NEW = MODE_2 | MODE_3,  // OpenSSL 3 binds like 1.1
};

unsigned modeBit(int mode) { return 1u << mode; }

// Adapters stored in place of an entry point that the loaded generation lacks.
const void* adaptTlsClientMethod() { return tlsApi.TLS_client_method(); }
void adaptNothing() {}
// SSL_session_reused is a macro over SSL_ctrl in the 1.0 generation.
int adaptSessionReused(const void* ssl) {
  return int(tlsApi.SSL_ctrl(const_cast<void*>(ssl), kSslCtrlGetSessionReused, 0, nullptr));
}

template <typename F> TlsVoidFn asVoidFn(F f) { return reinterpret_cast<TlsVoidFn>(f); }

struct EntryPoint {
  const char* name;
  size_t field;      // offset of the entry's field in TlsApi
  unsigned modes;    // looked up (and required) in these modes
  bool calledIn3;    // the program calls it: required in mode 3 too (else optional there)
  TlsVoidFn adapter; // stored in the other modes; null: the field stays null
  unsigned optionalModes;  // looked up in these modes but may be missing (the field stays null)
};

#define TLS_ENTRY(name, modes, calledIn3, adapter) {#name, offsetof(TlsApi, name), modes, calledIn3, adapter, 0u}
#define TLS_OPTIONAL_ENTRY(name, modes, optionalModes) \
  {#name, offsetof(TlsApi, name), modes, true, nullptr, optionalModes}
// An entry point that a generation exports under another name than the field's.
#define TLS_ENTRY_AS(symbol, field, modes, calledIn3) {#symbol, offsetof(TlsApi, field), modes, calledIn3, nullptr, 0u}

const EntryPoint kSslEntries[] = {
    TLS_ENTRY(BIO_new_ssl_connect, MODES_ALL, false, nullptr),
    TLS_ENTRY(DTLSv1_client_method, MODES_ALL, false, nullptr),
    TLS_ENTRY(SSL_connect, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_ctrl, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_CTX_free, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_CTX_load_verify_locations, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_CTX_new, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_do_handshake, MODES_ALL, false, nullptr),
    TLS_ENTRY(SSL_free, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_get_error, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_get_verify_result, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_load_error_strings, MODE_1, false, nullptr),
    TLS_ENTRY(SSL_new, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_peek, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_read, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_set_bio, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_set_connect_state, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_write, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSLv3_client_method, MODE_1, false, asVoidFn(adaptTlsClientMethod)),
    TLS_ENTRY(SSLv23_client_method, MODE_1, false, asVoidFn(adaptTlsClientMethod)),
    TLS_ENTRY(TLS_client_method, MODES_NEW, true, nullptr),
    TLS_ENTRY(TLSv1_client_method, MODES_ALL, false, nullptr),
    TLS_ENTRY(TLSv1_1_client_method, MODES_ALL, false, nullptr),
    TLS_ENTRY(TLSv1_2_client_method, MODES_ALL, false, nullptr),
    TLS_ENTRY(SSL_CTX_set_verify, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_CTX_get_cert_store, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_get0_param, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_get_peer_certificate, MODE_1 | MODE_2, true, nullptr),
    TLS_ENTRY_AS(SSL_get1_peer_certificate, SSL_get_peer_certificate, MODE_3, true),
    TLS_ENTRY(SSL_is_init_finished, MODES_NEW, true, nullptr),
    TLS_ENTRY(SSL_get1_session, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_set_session, MODES_ALL, true, nullptr),
    TLS_ENTRY(SSL_SESSION_free, MODES_ALL, true, nullptr),
    TLS_OPTIONAL_ENTRY(SSL_SESSION_is_resumable, MODES_NEW, MODE_2),  // from 1.1.1 on
    TLS_ENTRY(SSL_session_reused, MODES_NEW, true, asVoidFn(adaptSessionReused)),
    TLS_ENTRY(SSL_shutdown, MODES_ALL, true, nullptr),
};

const EntryPoint kCryptoEntries[] = {
    TLS_ENTRY(BIO_ctrl, MODES_ALL, false, nullptr),
    TLS_ENTRY(BIO_free, MODES_ALL, true, nullptr),
    TLS_ENTRY(BIO_free_all, MODES_ALL, false, nullptr),
    TLS_ENTRY(BIO_f_buffer, MODES_ALL, false, nullptr),
    TLS_ENTRY(BIO_new, MODES_ALL, false, nullptr),
    TLS_ENTRY(BIO_new_socket, MODES_ALL, true, nullptr),
    TLS_ENTRY(BIO_pop, MODES_ALL, false, nullptr),
    TLS_ENTRY(BIO_push, MODES_ALL, false, nullptr),
    TLS_OPTIONAL_ENTRY(BIO_up_ref, MODES_NEW, MODES_NEW),
    TLS_ENTRY(BIO_read, MODES_ALL, false, nullptr),
    TLS_ENTRY(BIO_write, MODES_ALL, false, nullptr),
    TLS_ENTRY(CRYPTO_cleanup_all_ex_data, MODE_1, false, asVoidFn(adaptNothing)),
    TLS_ENTRY(ERR_free_strings, MODE_1, false, asVoidFn(adaptNothing)),
    // OpenSSL 3 loads the BIO strings with the others (and may leave this name out).
    TLS_ENTRY(ERR_load_BIO_strings, MODE_1 | MODE_2, false, nullptr),
    TLS_ENTRY(ERR_print_errors_fp, MODES_ALL, false, nullptr),
    TLS_ENTRY(EVP_cleanup, MODE_1, false, nullptr),
    TLS_ENTRY(OPENSSL_add_all_algorithms_conf, MODE_1, false, nullptr),
    TLS_ENTRY(OPENSSL_add_all_algorithms_noconf, MODE_1, false, nullptr),
    TLS_ENTRY(OPENSSL_init_crypto, MODES_NEW, true, nullptr),
    TLS_ENTRY(CRYPTO_num_locks, MODE_1, false, nullptr),
    TLS_ENTRY(CRYPTO_set_dynlock_create_callback, MODE_1, false, nullptr),
    TLS_ENTRY(CRYPTO_set_dynlock_destroy_callback, MODE_1, false, nullptr),
    TLS_ENTRY(CRYPTO_set_dynlock_lock_callback, MODE_1, false, nullptr),
    TLS_ENTRY(CRYPTO_set_id_callback, MODE_1, false, nullptr),
    TLS_ENTRY(CRYPTO_set_locking_callback, MODE_1, false, nullptr),
    TLS_ENTRY(X509_VERIFY_PARAM_set1_host, MODES_ALL, true, nullptr),
    TLS_ENTRY(X509_VERIFY_PARAM_set1_ip_asc, MODES_ALL, true, nullptr),
    TLS_ENTRY(X509_verify_cert_error_string, MODES_ALL, true, nullptr),
    TLS_ENTRY(X509_get_default_cert_file, MODES_ALL, true, nullptr),
    TLS_ENTRY(X509_get_default_cert_dir, MODES_ALL, true, nullptr),
    TLS_ENTRY(d2i_X509, MODES_ALL, true, nullptr),
    TLS_ENTRY(X509_free, MODES_ALL, true, nullptr),
    TLS_ENTRY(X509_STORE_add_cert, MODES_ALL, true, nullptr),
    TLS_OPTIONAL_ENTRY(X509_STORE_CTX_get1_issuer, MODES_NEW, MODES_NEW),
    TLS_OPTIONAL_ENTRY(X509_STORE_CTX_get0_store, MODES_NEW, MODES_NEW),
    TLS_OPTIONAL_ENTRY(X509_STORE_set_get_issuer, MODES_NEW, MODES_NEW),
    TLS_OPTIONAL_ENTRY(ERR_set_mark, MODES_NEW, MODES_NEW),
    TLS_OPTIONAL_ENTRY(ERR_pop_to_mark, MODES_NEW, MODES_NEW),
    TLS_ENTRY(ERR_clear_error, MODES_ALL, true, nullptr),
    TLS_ENTRY(ERR_peek_error, MODES_ALL, true, nullptr),
};

#undef TLS_ENTRY
#undef TLS_ENTRY_AS
#undef TLS_OPTIONAL_ENTRY

const TlsLibraryName* testPairs = nullptr;
size_t testPairCount = 0;

void storeEntry(size_t field, const void* address) {
  static_assert(sizeof(TlsVoidFn) == sizeof(void*));
  memcpy(reinterpret_cast<char*>(&tlsApi) + field, &address, sizeof address);
}

void storeAdapter(size_t field, TlsVoidFn adapter) {
  memcpy(reinterpret_cast<char*>(&tlsApi) + field, &adapter, sizeof adapter);
}

// Binds one table from lib for the current mode. False when a required name is missing;
// every name is still looked up.
bool bindTable(const EntryPoint* entries, size_t count, LibHandle lib) {
  bool ok = true;
  const unsigned bit = modeBit(tlsApi.mode);
  for (size_t i = 0; i < count; ++i) {
    const EntryPoint& e = entries[i];
    if (e.modes & bit) {
      void* address = findSymbol(lib, e.name);
      if (!address && !(e.optionalModes & bit) && (tlsApi.mode != 3 || e.calledIn3)) ok = false;
      storeEntry(e.field, address);
    } else if (e.adapter) {
      storeAdapter(e.field, e.adapter);
    }
  }
  return ok;
}

// Every entry point null, both libraries unloaded.
void unloadAll() {
  freeLibrary(tlsApi.cryptoModule);
  freeLibrary(tlsApi.sslModule);
  tlsApi = TlsApi{};
}

// The mode-dependent first steps: initialise, the BIO strings, the error strings, the
// algorithms. OpenSSL's configuration file is never read, so a file in a writable folder
// cannot change what the program trusts.
void initialiseLibrary() {
  if (tlsApi.mode == 1) {
    reinterpret_cast<int (*)()>(tlsApi.libraryInit)();
    tlsApi.ERR_load_BIO_strings();
    tlsApi.SSL_load_error_strings();
    tlsApi.OPENSSL_add_all_algorithms_noconf();
    return;
  }
  const auto initSsl = reinterpret_cast<int (*)(uint64_t, const void*)>(tlsApi.libraryInit);
  initSsl(kOpensslInitNoLoadConfig, nullptr);
  if (tlsApi.mode == 2) tlsApi.ERR_load_BIO_strings();
  initSsl(kOpensslInitLoadSslStrings | kOpensslInitLoadCryptoStrings | kOpensslInitNoLoadConfig, nullptr);
  tlsApi.OPENSSL_init_crypto(kOpensslInitAddAllCiphers | kOpensslInitAddAllDigests | kOpensslInitNoLoadConfig,
                             nullptr);
}

}  // namespace

void setTlsLibraryPairs(const TlsLibraryName* pairs, size_t count) {
  testPairs = pairs;
  testPairCount = pairs ? count : 0;
}

bool bindTls() {
  std::lock_guard<std::mutex> hold(bindLock);
  bool result = true;
  if (!tlsApi.cryptoModule || !tlsApi.sslModule) {
    unloadAll();
    size_t count = testPairCount;
    const TlsLibraryName* pairs = testPairs ? testPairs : tlsLibraryNames(count);
    for (size_t i = 0; i < count; ++i) {
      LibHandle crypto = loadLibrary(pairs[i].crypto);
      if (!crypto) continue;
      LibHandle ssl = loadLibrary(pairs[i].ssl);
      if (!ssl) {
        freeLibrary(crypto);
        continue;
      }
      tlsApi.cryptoModule = crypto;
      tlsApi.sslModule = ssl;
      tlsApi.mode = pairs[i].mode;
      break;
    }
    if (!tlsApi.cryptoModule) result = false;
  }
  if (tlsApi.cryptoModule && tlsApi.sslModule && !tlsApi.libraryInit) {
    if (!bindTable(kSslEntries, sizeof kSslEntries / sizeof kSslEntries[0], tlsApi.sslModule)) result = false;
    if (!bindTable(kCryptoEntries, sizeof kCryptoEntries / sizeof kCryptoEntries[0], tlsApi.cryptoModule))
      result = false;
    if (result) {
      void* init = findSymbol(tlsApi.sslModule, tlsApi.mode == 1 ? "SSL_library_init" : "OPENSSL_init_ssl");
      if (!init)
        result = false;
      else
        memcpy(&tlsApi.libraryInit, &init, sizeof init);
    }
    if (result) {
      prepareTlsRuntime();
      initialiseLibrary();
    } else {
      unloadAll();
    }
  }
  return result;
}

void releaseTls() {
  std::lock_guard<std::mutex> hold(bindLock);
  if (tlsApi.libraryInit) {
    tlsApi.ERR_free_strings();
    if (tlsApi.mode == 1) tlsApi.EVP_cleanup();
    tlsApi.CRYPTO_cleanup_all_ex_data();
    tlsApi.libraryInit = nullptr;
  }
  freeLibrary(tlsApi.cryptoModule);
  freeLibrary(tlsApi.sslModule);
  tlsApi = TlsApi{};
}
