// The TLS library binding against stand-in libraries that the test build makes (Linux):
// which pair is chosen, which names each mode requires, the adapters, the initialisation
// without the configuration file, binding twice, and release. The build's own names are
// checked in every build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/tls_api.h"
#include "platform/cert_store.h"
#include "platform/dynlib.h"
#include "platform/tls_library.h"
#include "support/temp_folder.h"

#ifndef KORVANE_FAKE_TLS_DIR
#define KORVANE_FAKE_TLS_DIR ""
#endif

namespace {

std::string fake(const char* name) {
  if (!strcmp(name, "missing")) return std::string(KORVANE_FAKE_TLS_DIR) + "/no-such-library.so";
  return std::string(KORVANE_FAKE_TLS_DIR) + "/fake_" + name + ".so";
}

// The pairs of a case as file names that live as long as the case.
struct Pairs {
  std::vector<std::string> names;
  std::vector<TlsLibraryName> pairs;
  Pairs(std::initializer_list<std::tuple<const char*, const char*, int>> list) {
    names.reserve(list.size() * 2);
    for (const auto& [crypto, ssl, mode] : list) {
      names.push_back(fake(crypto));
      names.push_back(fake(ssl));
      pairs.push_back({nullptr, nullptr, mode});
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
      pairs[i].crypto = names[2 * i].c_str();
      pairs[i].ssl = names[2 * i + 1].c_str();
    }
  }
  void use() const { setTlsLibraryPairs(pairs.data(), pairs.size()); }
};

int generationOf(LibHandle lib) {
  auto generation = reinterpret_cast<int (*)()>(findSymbol(lib, "fake_generation"));
  return generation ? generation() : 0;
}

class TlsBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!*KORVANE_FAKE_TLS_DIR) GTEST_SKIP() << "the stand-in libraries are built on Linux only";
    releaseTls();
  }
  void TearDown() override {
    releaseTls();
    setTlsLibraryPairs(nullptr, 0);
  }
};

struct BindCase {
  const char* what;
  Pairs pairs;
  bool bound;
  int mode;        // when bound
  int generation;  // of the SSL half loaded, when bound
};

TEST_F(TlsBindingTest, ChoosesThePairAndRequiresTheNamesOfItsMode) {
  const BindCase cases[] = {
      {"only the old pair present", {{"missing", "missing", 3}, {"crypto_old", "ssl_old", 1}}, true, 1, 1},
      {"both generations present: the newest wins",
       {{"crypto_new", "ssl_new", 3}, {"crypto_old", "ssl_old", 1}},
       true,
       3,
       2},
      {"the full 1.1 set", {{"crypto_new", "ssl_new", 2}}, true, 2, 2},
      {"1.1 without an old method it never calls", {{"crypto_new", "ssl_new_no_tlsv1", 2}}, false, 0, 0},
      {"3 without an old method it never calls", {{"crypto_new", "ssl_new_no_tlsv1", 3}}, true, 3, 2},
      {"3 without a name it calls", {{"crypto_new", "ssl_new_no_read", 3}}, false, 0, 0},
      {"1.1.0 without SSL_SESSION_is_resumable", {{"crypto_new", "ssl_new_no_resumable", 2}}, true, 2, 2},
      {"3 without SSL_SESSION_is_resumable", {{"crypto_new", "ssl_new_no_resumable", 3}}, false, 0, 0},
      {"a crypto half alone: the next pair", {{"crypto_new", "missing", 2}, {"crypto_old", "ssl_old", 1}}, true, 1, 1},
      {"a crypto half alone and nothing else", {{"crypto_new", "missing", 2}}, false, 0, 0},
      {"a failed binding: the next pair is not tried",
       {{"crypto_new", "ssl_new_no_read", 3}, {"crypto_old", "ssl_old", 1}},
       false,
       0,
       0},
      {"nothing present", {{"missing", "missing", 3}}, false, 0, 0},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.pairs.use();
    EXPECT_EQ(c.bound, bindTls());
    if (c.bound) {
      EXPECT_EQ(c.mode, tlsApi.mode);
      EXPECT_EQ(c.generation, generationOf(tlsApi.sslModule));
      EXPECT_NE(nullptr, tlsApi.libraryInit);
      EXPECT_NE(nullptr, tlsApi.SSL_read);
      EXPECT_NE(nullptr, tlsApi.SSLv23_client_method);
    } else {
      EXPECT_EQ(nullptr, tlsApi.cryptoModule);
      EXPECT_EQ(nullptr, tlsApi.sslModule);
      EXPECT_EQ(nullptr, tlsApi.libraryInit);
      EXPECT_EQ(nullptr, tlsApi.SSL_connect);
    }
    releaseTls();
  }
}

TEST_F(TlsBindingTest, OldGenerationHasItsOwnMethodsNewOneTheAdapters) {
  const Pairs old({{"crypto_old", "ssl_old", 1}});
  old.use();
  ASSERT_TRUE(bindTls());
  EXPECT_EQ(findSymbol(tlsApi.sslModule, "SSLv23_client_method"), reinterpret_cast<void*>(tlsApi.SSLv23_client_method));
  EXPECT_EQ(nullptr, tlsApi.TLS_client_method);
  EXPECT_EQ(nullptr, tlsApi.OPENSSL_init_crypto);
  EXPECT_NE(nullptr, tlsApi.EVP_cleanup);
  // SSL_session_reused is a macro over SSL_ctrl there; there is no SSL_SESSION_is_resumable.
  EXPECT_NE(nullptr, tlsApi.SSL_session_reused);
  EXPECT_EQ(nullptr, findSymbol(tlsApi.sslModule, "SSL_session_reused"));
  EXPECT_EQ(nullptr, tlsApi.SSL_SESSION_is_resumable);
  releaseTls();

  const Pairs current({{"crypto_new", "ssl_new", 2}});
  current.use();
  ASSERT_TRUE(bindTls());
  EXPECT_EQ(nullptr, findSymbol(tlsApi.sslModule, "SSLv23_client_method"));
  ASSERT_NE(nullptr, tlsApi.SSLv23_client_method);
  EXPECT_EQ(tlsApi.TLS_client_method(), tlsApi.SSLv23_client_method());
  EXPECT_EQ(tlsApi.TLS_client_method(), tlsApi.SSLv3_client_method());
  EXPECT_EQ(nullptr, tlsApi.SSL_load_error_strings);
  EXPECT_EQ(nullptr, tlsApi.EVP_cleanup);
  EXPECT_NE(nullptr, tlsApi.ERR_free_strings);  // an adapter that does nothing
  EXPECT_EQ(findSymbol(tlsApi.sslModule, "SSL_session_reused"), reinterpret_cast<void*>(tlsApi.SSL_session_reused));
  EXPECT_NE(nullptr, tlsApi.SSL_SESSION_is_resumable);
}

// The server's certificate is asked for under each generation's own name; 1.0 has no
// SSL_is_init_finished of its own (a macro there).
TEST_F(TlsBindingTest, PeerCertificateUnderEachGenerationsName) {
  const struct {
    const char* crypto;
    const char* ssl;
    int mode;
    const char* name;
  } cases[] = {{"crypto_old", "ssl_old", 1, "SSL_get_peer_certificate"},
               {"crypto_new", "ssl_new", 2, "SSL_get_peer_certificate"},
               {"crypto_new", "ssl_new", 3, "SSL_get1_peer_certificate"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const Pairs pairs({{c.crypto, c.ssl, c.mode}});
    pairs.use();
    ASSERT_TRUE(bindTls());
    ASSERT_NE(nullptr, tlsApi.SSL_get_peer_certificate);
    EXPECT_EQ(findSymbol(tlsApi.sslModule, c.name), reinterpret_cast<void*>(tlsApi.SSL_get_peer_certificate));
    EXPECT_EQ(c.mode == 1, tlsApi.SSL_is_init_finished == nullptr);
    releaseTls();
  }
}

// Every initialisation call of the new generations keeps OpenSSL's configuration file unread.
TEST_F(TlsBindingTest, InitialisesWithoutTheConfigurationFile) {
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    const Pairs pairs({{"crypto_new", "ssl_new", mode}});
    pairs.use();
    // Hold the stand-ins, so their records outlive the release.
    LibHandle ssl = loadLibrary(pairs.pairs[0].ssl);
    LibHandle crypto = loadLibrary(pairs.pairs[0].crypto);
    ASSERT_NE(nullptr, ssl);
    ASSERT_NE(nullptr, crypto);
    auto* sslCalls = static_cast<int*>(findSymbol(ssl, "fake_init_calls"));
    auto* sslOptions = static_cast<uint64_t*>(findSymbol(ssl, "fake_init_options"));
    auto* cryptoCalls = static_cast<int*>(findSymbol(crypto, "fake_init_calls"));
    auto* cryptoOptions = static_cast<uint64_t*>(findSymbol(crypto, "fake_init_options"));
    *sslCalls = *cryptoCalls = 0;

    ASSERT_TRUE(bindTls());
    ASSERT_EQ(2, *sslCalls);  // initialise, then the error strings
    EXPECT_EQ(kOpensslInitNoLoadConfig, sslOptions[0]);
    EXPECT_EQ(kOpensslInitLoadSslStrings | kOpensslInitLoadCryptoStrings | kOpensslInitNoLoadConfig, sslOptions[1]);
    // The 1.1 generation also loads the BIO strings (recorded as 2); 3 has them with the rest.
    ASSERT_EQ(mode == 2 ? 2 : 1, *cryptoCalls);
    if (mode == 2) {
      EXPECT_EQ(2u, cryptoOptions[0]);
    }
    EXPECT_EQ(kOpensslInitAddAllCiphers | kOpensslInitAddAllDigests | kOpensslInitNoLoadConfig,
              cryptoOptions[*cryptoCalls - 1]);
    releaseTls();
    freeLibrary(crypto);
    freeLibrary(ssl);
  }
}

TEST_F(TlsBindingTest, BoundAlreadyIsTrueWithoutLoading) {
  const Pairs pairs({{"crypto_new", "ssl_new", 3}});
  pairs.use();
  ASSERT_TRUE(bindTls());
  const LibHandle ssl = tlsApi.sslModule, crypto = tlsApi.cryptoModule;
  auto* calls = static_cast<int*>(findSymbol(ssl, "fake_init_calls"));
  const int before = *calls;

  const Pairs nothing({{"missing", "missing", 3}});
  nothing.use();
  EXPECT_TRUE(bindTls());
  EXPECT_EQ(ssl, tlsApi.sslModule);
  EXPECT_EQ(crypto, tlsApi.cryptoModule);
  EXPECT_EQ(before, *calls);

  // After a release the next binding starts from scratch and finds nothing.
  releaseTls();
  EXPECT_FALSE(bindTls());
}

TEST_F(TlsBindingTest, ReleaseCleansTheOldGenerationUpAndUnloads) {
  const Pairs pairs({{"crypto_old", "ssl_old", 1}});
  pairs.use();
  LibHandle crypto = loadLibrary(pairs.pairs[0].crypto);
  ASSERT_NE(nullptr, crypto);
  auto* cleanups = static_cast<int*>(findSymbol(crypto, "fake_cleanup_calls"));
  *cleanups = 0;
  ASSERT_TRUE(bindTls());
  releaseTls();
  EXPECT_EQ(3, *cleanups);  // error strings, ciphers and digests, extra data
  EXPECT_EQ(nullptr, tlsApi.cryptoModule);
  EXPECT_EQ(nullptr, tlsApi.sslModule);
  EXPECT_EQ(nullptr, tlsApi.libraryInit);
  EXPECT_EQ(nullptr, tlsApi.SSL_read);
  EXPECT_EQ(0, tlsApi.mode);
  releaseTls();  // twice is harmless
  freeLibrary(crypto);
}

// The build's own pairs, newest generation first.
TEST(TlsLibraryNames, NewestFirstAndModesDescending) {
  size_t count = 0;
  const TlsLibraryName* names = tlsLibraryNames(count);
  ASSERT_GE(count, 3u);
  EXPECT_EQ(3, names[0].mode);
  for (size_t i = 1; i < count; ++i) EXPECT_LE(names[i].mode, names[i - 1].mode);
  const std::string first = names[0].crypto;
  EXPECT_TRUE(first == "libcrypto.so.3" || first == "libcrypto-3-x64.dll" || first == "libcrypto-3.dll") << first;
  EXPECT_EQ(1, names[count - 1].mode);
}

// Names of trusted-authority files reach the library as UTF-8 (the program's code page is 932
// in the Windows build, UTF-8 in the Linux build); a name that does not fit is refused whole.
TEST(TlsLibraryPathName, FileNamesBecomeUtf8) {
  const std::string utf8 = reinterpret_cast<const char*>(u8"証明書/認証局.pem");
  struct Case {
    const char* name;
    size_t outSize;
    int converted;
    std::string expected;
  } const cases[] = {
      {"証明書/認証局.pem", 64, 1, utf8},
      {"証明書/認証局.pem", utf8.size() + 1, 1, utf8},
      {"証明書/認証局.pem", utf8.size(), 0, ""},
      {"/etc/ssl/ca.pem", 64, 1, "/etc/ssl/ca.pem"},
      {"", 8, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.outSize));
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(c.converted, tlsLibraryPathName(c.name, 0, out, c.outSize));
    EXPECT_EQ(c.expected, std::string(out));
  }
}

// The system's root store hands over DER certificates where the system keeps one (Windows);
// where the library's default locations are the store (Linux) it hands over nothing.
TEST(SystemRootStore, HandsOverDerCertificates) {
  struct Seen {
    int count = 0;
    int wellFormed = 0;
  } seen;
  const int handed = forEachSystemRootCertificate(
      [](const unsigned char* der, size_t length, void* user) {
        auto* s = static_cast<Seen*>(user);
        ++s->count;
        if (length > 2 && der[0] == 0x30) ++s->wellFormed;  // an ASN.1 SEQUENCE
      },
      &seen);
  if (systemRootsInLibraryDefaults()) {
    EXPECT_EQ(0, handed);
  } else {
    ASSERT_GE(handed, 0);
  }
  EXPECT_EQ(handed < 0 ? 0 : handed, seen.count);
  EXPECT_EQ(seen.count, seen.wellFormed);
}

// The store read ahead (while the window comes up) hands the first reader the same
// certificates as a read of the store itself, after it; the reader after that reads the store
// again. Where the library's defaults are the store, all three hand over nothing.
TEST(SystemRootStore, ReadAheadHandsOverWhatTheStoreHolds) {
  using Certificates = std::vector<std::string>;
  const auto read = [](Certificates& into) {
    return forEachSystemRootCertificate(
        [](const unsigned char* der, size_t length, void* user) {
          static_cast<Certificates*>(user)->emplace_back(reinterpret_cast<const char*>(der), length);
        },
        &into);
  };
  Certificates direct, ahead, again;
  const int handed = read(direct);
  readSystemRootsAhead();
  EXPECT_EQ(handed, read(ahead));
  EXPECT_EQ(direct, ahead);
  EXPECT_EQ(handed, read(again));
  EXPECT_EQ(direct, again);
}

// Where the library's defaults are the store, a folder counts as hashed when one name in it
// is a subject hash: then the bundle file need not be read whole.
TEST(SystemRootStore, HashedFolderIsToldByItsNames) {
  if (!systemRootsInLibraryDefaults()) GTEST_SKIP() << "the system's roots come from its own store";
  const struct {
    std::vector<const char*> names;
    int hashed;
  } cases[] = {
      {{}, 0},
      {{"ca-bundle.crt", "README"}, 0},
      {{"89abcdef.x", "89abcdeg.0", "89ABCDEF.0"}, 0},
      {{"ca-bundle.crt", "89abcdef.0"}, 1},
      {{"0123abcd.12"}, 1},
  };
  for (const auto& c : cases) {
    const std::string folder = makeTempFolder("hashed");
    ASSERT_FALSE(folder.empty());
    for (const char* name : c.names) writeTestFile(pathIn(folder, name), "x");
    EXPECT_EQ(c.hashed, folderHoldsHashedCertificates(folder.c_str())) << (c.names.empty() ? "" : c.names.back());
    removeTempFolder(folder);
  }
  EXPECT_EQ(0, folderHoldsHashedCertificates("/no/such/folder"));
  EXPECT_EQ(0, folderHoldsHashedCertificates(nullptr));
}

}  // namespace
