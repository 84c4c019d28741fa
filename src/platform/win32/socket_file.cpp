// Windows has no way from a socket into a file that keeps the bytes inside the system for a
// socket of Windows Sockets: every body takes the buffer path.
#include "platform/socket_file.h"

int openSocketFilePipe(SocketFilePipe&) { return 0; }
void closeSocketFilePipe(SocketFilePipe& pipe) { pipe = SocketFilePipe{}; }
int64_t socketToPipe(SocketFilePipe&, SocketHandle, size_t, uint32_t& error) {
  error = 0;
  return -1;
}
size_t pipeToFile(SocketFilePipe&, FILE*, size_t, uint32_t& error) {
  error = 0;
  return 0;
}
