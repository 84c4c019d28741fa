// The scripted test server as a program for the end-to-end shell tests: reads a script file,
// prints the port it listens on, serves until SIGTERM or SIGINT, and writes every request it
// receives into a log folder as it arrives.
//
// Usage: http_test_server [--host ADDRESS] [--port N] [--log DIR] SCRIPT
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   connection          begin the script of the next connection (the first begins by itself)
//   expect-request      read one request head and its Content-Length body
//   send TEXT           send TEXT; escapes \r \n \t \0 \\ \xHH, everything else as it stands
//   fill COUNT TEXT     send TEXT (escaped) COUNT times
//   pause MS            wait MS milliseconds
//   close               close the connection now
//   reset               close the connection with a reset
//   stall [MS]          send nothing for MS milliseconds, or until the server stops
//   shutdown-write      end the stream towards the client, keep reading
//   repeat              the current connection's script also serves every later connection
//
// Log folder: request-N (N from 1, in order of arrival, head and body as received), and at the
// end of each connection connection-N (every byte it received); connections holds the count.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/http_test_server.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;
void onSignal(int) { stopSignal = 1; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(const std::string& text, std::string& out, std::string& error) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i >= text.size()) {
      error = "a backslash ends the line";
      return false;
    }
    switch (text[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          error = "\\x needs two hexadecimal digits";
          return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  return true;
}

bool parseCount(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && value >= 0;
}

// Reads the script file into one script per connection; repeatIndex is the script marked
// "repeat", or -1.
bool parseScript(std::istream& in, std::vector<ServerScript>& scripts, int& repeatIndex, std::string& error) {
  scripts.assign(1, ServerScript());
  repeatIndex = -1;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    ServerScript& script = scripts.back();
    std::string bytes;
    long count = 0;
    bool ok = true;
    if (word == "connection") {
      if (!script.steps().empty()) scripts.emplace_back();
    } else if (word == "expect-request") {
      script.expectRequest();
    } else if (word == "send") {
      ok = unescape(rest, bytes, error);
      if (ok) script.send(bytes);
    } else if (word == "fill") {
      size_t gap = rest.find(' ');
      ok = gap != std::string::npos && parseCount(rest.substr(0, gap), count) &&
           unescape(rest.substr(gap + 1), bytes, error);
      if (ok) {
        std::string all;
        for (long i = 0; i < count; ++i) all += bytes;
        script.send(all);
      }
    } else if (word == "pause") {
      ok = parseCount(rest, count);
      if (ok) script.pause(static_cast<int>(count));
    } else if (word == "close") {
      script.close();
    } else if (word == "reset") {
      script.reset();
    } else if (word == "stall") {
      ok = rest.empty() || parseCount(rest, count);
      if (ok) script.stall(rest.empty() ? -1 : static_cast<int>(count));
    } else if (word == "shutdown-write") {
      script.shutdownWrite();
    } else if (word == "repeat") {
      repeatIndex = static_cast<int>(scripts.size()) - 1;
    } else {
      error = "unknown command " + word;
      ok = false;
    }
    if (!ok) {
      if (error.empty()) error = "bad argument";
      error = "line " + std::to_string(number) + ": " + error;
      return false;
    }
  }
  return true;
}

// Written beside and renamed over, so a test script never reads half a file.
void writeFile(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string logDir;
  std::string scriptPath;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--host" || arg == "--log" || arg == "--port") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--host") host = value;
      if (arg == "--log") logDir = value;
      if (arg == "--port" && (!parseCount(value, port) || port > 65535)) {
        std::fprintf(stderr, "http_test_server: bad port %s\n", value.c_str());
        return 2;
      }
    } else if (scriptPath.empty() && arg.rfind("--", 0) != 0) {
      scriptPath = arg;
    } else {
      std::fprintf(stderr, "usage: http_test_server [--host ADDRESS] [--port N] [--log DIR] SCRIPT\n");
      return 2;
    }
  }
  if (scriptPath.empty()) {
    std::fprintf(stderr, "usage: http_test_server [--host ADDRESS] [--port N] [--log DIR] SCRIPT\n");
    return 2;
  }
  std::ifstream in(scriptPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "http_test_server: cannot open %s\n", scriptPath.c_str());
    return 2;
  }
  std::vector<ServerScript> scripts;
  int repeatIndex = -1;
  std::string error;
  if (!parseScript(in, scripts, repeatIndex, error)) {
    std::fprintf(stderr, "http_test_server: %s: %s\n", scriptPath.c_str(), error.c_str());
    return 2;
  }

  HttpTestServer server;
  if (repeatIndex >= 0) server.setRepeatScript(scripts[static_cast<size_t>(repeatIndex)]);
  for (ServerScript& s : scripts) server.addConnection(std::move(s));
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  if (!server.start(host.c_str(), static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "http_test_server: cannot listen on %s:%ld\n", host.c_str(), port);
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);

  int requestsWritten = 0;
  int connectionsWritten = 0;
  auto writeLogs = [&](bool all) {
    if (logDir.empty()) return;
    std::vector<std::string> requests = server.requests();
    for (; requestsWritten < static_cast<int>(requests.size()); ++requestsWritten) {
      writeFile(logDir + "/request-" + std::to_string(requestsWritten + 1), requests[static_cast<size_t>(requestsWritten)]);
    }
    int count = server.connectionCount();
    for (; connectionsWritten < count; ++connectionsWritten) {
      ConnectionRecord record = server.connection(connectionsWritten);
      if (!record.finished && !all) break;
      writeFile(logDir + "/connection-" + std::to_string(connectionsWritten + 1), record.received);
    }
    writeFile(logDir + "/connections", std::to_string(count) + "\n");
  };
  while (!stopSignal) {
    server.waitForRequests(server.requestCount() + 1, 20);
    writeLogs(false);
  }
  server.stop();
  writeLogs(true);
  return 0;
}
