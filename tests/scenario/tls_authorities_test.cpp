// Trusted-authority locations of the settings ("TLS" / "CAFile" and "CAPath") named with
// Japanese characters, handed to the real TLS library when the run makes its context: code
// page 932 in the Windows build, whose library takes UTF-8 names, UTF-8 in the Linux build.
#include "scenario/fetch_scenario.h"

#include <string>

#include "config/fetch_options.h"
#include "net/tls_api.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

// A self-signed authority (valid for a century); its subject hash names it in a folder.
const char kAuthorityPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBoDCCAUWgAwIBAgIUKCCOe8TcykRRgl9zodP0YI/50mEwCgYIKoZIzj0EAwIw\n"
    "JDEiMCAGA1UEAwwZS29ydmFuZSBGaXh0dXJlIEF1dGhvcml0eTAgFw0yNjEyMjIw\n"
    "NzIzMTFaGA8yMTI2MTEyODA3MjMxMVowJDEiMCAGA1UEAwwZS29ydmFuZSBGaXh0\n"
    "dXJlIEF1dGhvcml0eTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABLQPtqnnwawE\n"
    "+6hZlX5R3xi7l5HPdHZc+ptcWaYgbrU1NDN4qjlA7ozO1UueQjXvaGtzCAIC6BwP\n"
    "9GtZLrhyNGijUzBRMB0GA1UdDgQWBBRtLtCKDvBKd1lBrSBdAvmviiOmCTAfBgNV\n"
    "HSMEGDAWgBRtLtCKDvBKd1lBrSBdAvmviiOmCTAPBgNVHRMBAf8EBTADAQH/MAoG\n"
    "CCqGSM49BAMCA0kAMEYCIQDtEiutY6m+u51c78BNSTB/dx140XYjJ6av8oima3Sg\n"
    "FAIhAJ+wlPMRfxid4BV0HX3v+0MdonPsqPbIOwz6hbcT8h5J\n"
    "-----END CERTIFICATE-----\n";
const char kAuthorityHashName[] = "e38bc5a4.0";

class TlsAuthorities : public FetchScenario {
 protected:
  void SetUp() override {
    FetchScenario::SetUp();
    const bool bound = bindTls();
    releaseTls();
    if (!bound) GTEST_SKIP() << "no TLS library";
  }
  // The full name of a file or folder in the test's folder, in the program's code page.
  static std::string fullName(const std::string& name) {
    char out[1024];
    EXPECT_EQ(1, fullPath(name.c_str(), out, sizeof out)) << name;
    return out;
  }
  // One https attempt that makes the run's context (and so loads the authorities) against a
  // server that closes at once.
  void runOneHttpsAttempt() {
    fetchOptions.retryCount = 1;
    server.addConnection(ServerScript().close());
    addEntry("https://127.0.0.1:" + std::to_string(server.port()) + "/a.bin");
    runFetch();
    EXPECT_EQ(OtherError, result(0));
  }
};

// A PEM file and a folder of hashed names, both in folders with Japanese names, are taken
// without a failure line.
TEST_F(TlsAuthorities, FileAndFolderWithJapaneseNamesAreTaken) {
  const std::string authorities = std::string("認証局") + kPathSeparatorText + "証明書";
  ASSERT_EQ(1, makeFolder("認証局"));
  ASSERT_EQ(1, makeFolder(authorities.c_str()));
  writeNamed(authorities + kPathSeparatorText + "ca.pem", kAuthorityPem);
  writeNamed(authorities + kPathSeparatorText + kAuthorityHashName, kAuthorityPem);
  writeSettings("[TLS]\r\nCAFile=" + fullName(authorities + kPathSeparatorText + "ca.pem") +
                "\r\nCAPath=" + fullName(authorities) + "\r\n");
  runOneHttpsAttempt();
  EXPECT_FALSE(logHas("SSL_CTX_load_verify_locations")) << logText();
}

// A file of the settings that is not there is named in the failure line as the settings wrote it.
TEST_F(TlsAuthorities, MissingFileIsNamedInTheFailureLine) {
  const std::string missing = fullName(std::string("証明書") + kPathSeparatorText + "無い.pem");
  writeSettings("[TLS]\r\nCAFile=" + missing + "\r\n");
  runOneHttpsAttempt();
  EXPECT_TRUE(logHas("API SSL_CTX_load_verify_locations(" + missing + ") failed !")) << logText();
}

// A relative CAFile is beside the settings file, not in the current folder (where downloads
// land): with the settings elsewhere, an authority file of that name in the current folder
// is never read.
class RelativeAuthorityFile : public TlsAuthorities, public testing::WithParamInterface<bool> {};

TEST_P(RelativeAuthorityFile, IsBesideTheSettingsFile) {
  const bool besideSettings = GetParam();
  const std::filesystem::path conf = folder / "conf";
  std::filesystem::create_directory(conf);
  copyText(fetchOptions.settingsFile, (conf / "Korvane.ini").string().c_str());
  writeFile(conf / "Korvane.ini", "[TLS]\r\nCAFile=ca.pem\r\n");
  writeFile((besideSettings ? conf : folder) / "ca.pem", kAuthorityPem);
  runOneHttpsAttempt();
  EXPECT_EQ(logHas("API SSL_CTX_load_verify_locations(ca.pem) failed !"), !besideSettings) << logText();
}

INSTANTIATE_TEST_SUITE_P(Where, RelativeAuthorityFile, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "BesideTheSettings" : "InTheCurrentFolder");
                         });

}  // namespace
