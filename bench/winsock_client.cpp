// The floor for a download under Wine: one GET over a blocking Winsock socket, received into
// a 128 KiB buffer, the body written with WriteFile as it comes. No window, no log, no
// progress. Built by bench/window.sh with the mingw-w64 cross compiler.
// Usage: winsock_client.exe HOST PORT PATH OUTPUT_FILE   (exit 0 when the body was written)
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBufferSize = 128 * 1024;
char buffer[kBufferSize];

bool writeAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    DWORD wrote = 0;
    if (!WriteFile(file, data, DWORD(size), &wrote, nullptr) || wrote == 0) return false;
    data += wrote;
    size -= wrote;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: winsock_client HOST PORT PATH OUTPUT_FILE\n");
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(argv[1], argv[2], &hints, &found) != 0 || !found) return 1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET || connect(s, found->ai_addr, int(found->ai_addrlen)) != 0) return 1;
  freeaddrinfo(found);

  char request[1024];
  const int length =
      std::snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s:%s\r\nConnection: close\r\n\r\n", argv[3],
                    argv[1], argv[2]);
  if (send(s, request, length, 0) != length) return 1;

  HANDLE file = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  // The head is read into the buffer until its blank line; what follows it is body.
  int used = 0;
  const char* body = nullptr;
  while (!body) {
    const int n = recv(s, buffer + used, kBufferSize - 1 - used, 0);
    if (n <= 0) return 1;
    used += n;
    buffer[used] = '\0';
    if (const char* end = std::strstr(buffer, "\r\n\r\n"))
      body = end + 4;
    else if (used >= kBufferSize - 1)
      return 1;
  }
  if (std::strncmp(buffer, "HTTP/1.1 200", 12) != 0) return 1;
  long long total = 0;
  if (!writeAll(file, body, size_t(buffer + used - body))) return 1;
  total += buffer + used - body;
  for (;;) {
    const int n = recv(s, buffer, kBufferSize, 0);
    if (n < 0) return 1;
    if (n == 0) break;
    if (!writeAll(file, buffer, size_t(n))) return 1;
    total += n;
  }
  CloseHandle(file);
  closesocket(s);
  WSACleanup();
  std::printf("%lld\n", total);
  return 0;
}
