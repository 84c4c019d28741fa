// Scenarios of the request an entry sends: the request line and headers by option.
#include "scenario/fetch_scenario.h"

#include "config/fetch_options.h"
#include "urilist/fetch_result.h"

namespace {

const char kAgentLines[] = "User-Agent: Korvane/1.1 is not KorVANE (Win32)\r\nAccept: */*\r\nAccept-Language: *\r\n";

class RequestScenario : public FetchScenario {};

TEST_F(RequestScenario, PlainGetIsByteExact) {
  server.addConnection(ServerScript().respond(okResponse("hello")));
  addEntry(url("/dir/file.txt"));
  runFetch();
  EXPECT_EQ(server.request(0), std::string("GET /dir/file.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n") +
                                   kAgentLines + "\r\n");
  EXPECT_EQ(result(0), Done);
  EXPECT_EQ(readFile(folder / "file.txt"), "hello");
}

}  // namespace
