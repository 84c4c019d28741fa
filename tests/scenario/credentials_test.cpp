// Scenarios of credentials in a URI: Basic to the entry's origin alone (a redirect to another
// port or host drops it, a redirect's own credentials go to its own origin), the proxy's own
// Proxy-Authorization, and the password masked in the log and the URI field.
#include "config/fetch_options.h"
#include "net/tls_api.h"
#include "scenario/fetch_scenario.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/uri_list.h"

namespace {

class CredentialsScenario : public FetchScenario {};

bool hasLine(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// "http://" + credentials + "@" + the authority of url's server + path.
std::string withCredentials(const HttpTestServer& s, const std::string& credentials, const std::string& path) {
  return "http://" + credentials + "@" + s.authority() + path;
}

TEST_F(CredentialsScenario, BasicToTheOriginWithThePasswordMasked) {
  server.addConnection(ServerScript().respond(okResponse("secret page")));
  addEntry(withCredentials(server, "u%3Ax:p%40ss", "/a.txt"), "http://r:rp@ref.test/page");
  runFetch();
  EXPECT_EQ(result(0), Done);
  const std::string request = server.request(0);
  // "u:x" and "p@ss" decoded: base64 of "u:x:p@ss".
  EXPECT_TRUE(hasLine(request, "Authorization: Basic dTp4OnBAc3M=")) << request;
  EXPECT_TRUE(hasLine(request, "Host: " + server.authority())) << request;
  EXPECT_EQ(request.rfind("GET /a.txt HTTP/1.1\r\n", 0), 0u) << request;
  // A Referer written with credentials goes without them.
  EXPECT_TRUE(hasLine(request, "Referer: http://ref.test/page")) << request;
  EXPECT_TRUE(hasLine(request, "Origin: http://ref.test")) << request;
  EXPECT_EQ(readFile(folder / "a.txt"), "secret page");
  // The list keeps the URI as written; what is shown and logged never has the password.
  EXPECT_EQ(entryUri(0), withCredentials(server, "u%3Ax:p%40ss", "/a.txt"));
  const std::string log = logText();
  EXPECT_EQ(log.find("p%40ss"), std::string::npos) << log;
  EXPECT_EQ(log.find("dTp4OnBAc3M="), std::string::npos) << log;
  for (const std::string& e : events()) EXPECT_EQ(e.find("p%40ss"), std::string::npos) << e;
  for (const std::string& s : frontRecord().statusLines) EXPECT_EQ(s.find("p%40ss"), std::string::npos) << s;
  EXPECT_TRUE(waitForEvent("uri:" + withCredentials(server, "u%3Ax:***", "/a.txt"), 0));
}

TEST_F(CredentialsScenario, RedirectKeepsCredentialsToTheirOrigin) {
  HttpTestServer otherPort;  // the same host on another port: another origin
  ASSERT_EQ(otherPort.start(), 1);
  HttpTestServer& otherHost = otherServer();
  struct Row {
    const char* name;
    HttpTestServer* target;
    std::string location;
    const char* expected;  // the Authorization line of the redirected request; null: none
  };
  const Row rows[] = {
      {"the same origin: sent again", &server, "/b.txt", "Authorization: Basic dTpw"},
      {"another port: dropped", &otherPort, otherPort.url("/b.txt"), nullptr},
      {"another host: dropped", &otherHost, otherHost.url("/b.txt"), nullptr},
      {"another host with its own: its own", &otherHost, withCredentials(otherHost, "v:w", "/b.txt"),
       "Authorization: Basic djp3"},
  };
  int serverRequests = 0;
  int otherHostRequests = 0;
  int otherPortRequests = 0;
  for (const Row& row : rows) {
    server.addConnection(
        ServerScript().respond(responseWithBody("HTTP/1.1 302 Found", {"Location: " + row.location}, "")));
    row.target->addConnection(ServerScript().respond(okResponse("b")));
    resetUriList(uriList);
    addEntry(withCredentials(server, "u:p", "/a.txt"));
    runFetch();
    EXPECT_EQ(result(0), Done) << row.name;
    EXPECT_TRUE(hasLine(server.request(serverRequests++), "Authorization: Basic dTpw")) << row.name;
    int& count = row.target == &server      ? serverRequests
                 : row.target == &otherHost ? otherHostRequests
                                            : otherPortRequests;
    const std::string redirected = row.target->request(count++);
    EXPECT_EQ(redirected.find("\r\nAuthorization:") != std::string::npos, row.expected != nullptr) << row.name << "\n"
                                                                                                   << redirected;
    if (row.expected) {
      EXPECT_TRUE(hasLine(redirected, row.expected)) << row.name << "\n" << redirected;
    }
    EXPECT_TRUE(hasLine(redirected, "Host: " + row.target->authority())) << row.name << "\n" << redirected;
  }
  otherPort.stop();
}

TEST_F(CredentialsScenario, ProxyGetsItsOwnCredentials) {
  struct Row {
    const char* name;
    const char* uri;          // a made-up origin: the test server stands in for the proxy
    const char* requestLine;  // the first line the proxy receives
    std::string answer;
  };
  const Row rows[] = {
      {"a plain request the proxy reads", "http://origin.test/c.txt", "GET http://origin.test/c.txt HTTP/1.1",
       okResponse("via proxy")},
      {"the CONNECT of a tunnel", "https://origin.test/c.txt", "CONNECT origin.test:443 HTTP/1.0",
       responseWithBody("HTTP/1.0 403 Forbidden", {}, "")},
  };
  copyText(fetchOptions.proxy, withCredentials(server, "pu:pp", "/").c_str());
  // A tunnel is asked for only where a TLS library is there to use it.
  const bool tls = bindTls();
  releaseTls();
  int requests = 0;
  for (const Row& row : rows) {
    if (!tls && row.uri[4] == 's') continue;
    server.addConnection(ServerScript().respond(row.answer));
    resetUriList(uriList);
    addEntry(row.uri);
    runFetch();
    const std::string request = server.request(requests++);
    EXPECT_EQ(request.rfind(std::string(row.requestLine) + "\r\n", 0), 0u) << row.name << "\n" << request;
    EXPECT_TRUE(hasLine(request, "Proxy-Authorization: Basic cHU6cHA=")) << row.name << "\n" << request;
    EXPECT_EQ(request.find("\r\nAuthorization:"), std::string::npos) << row.name << "\n" << request;
  }
  EXPECT_FALSE(logHas("pu:pp"));
  EXPECT_FALSE(logHas("cHU6cHA="));
  if (tls) {
    EXPECT_EQ(result(0), OtherError);
    EXPECT_TRUE(logHas("Request proxy {CONNECT origin.test:443"));
  }
}

}  // namespace
