// A way for received bytes from a socket into a file that keeps them inside the system:
// on Linux splice() through a pipe (socket -> pipe -> file), so the program neither copies
// nor touches them. Windows has none; there the calls say so and the body takes the
// buffer path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "platform/sockets.h"

// A pipe between a socket and a file. Empty between two moves.
struct SocketFilePipe {
  intptr_t readEnd = -1;
  intptr_t writeEnd = -1;
  size_t capacity = 0;  // the most one move takes
};

// Opens the pipe (as large as the system lets a user have it). 0 when the system has no such
// way or the pipe cannot be had.
int openSocketFilePipe(SocketFilePipe& pipe);
void closeSocketFilePipe(SocketFilePipe& pipe);

// Moves up to length (at most pipe.capacity) bytes waiting on the non-blocking socket into
// the empty pipe, without waiting. The count (> 0); 0 when the peer closed; -1 with error
// set (kSocketWouldBlock when nothing waits now); kSocketCannotSplice when the system cannot
// take this socket's bytes this way (nothing was taken: the buffer path goes on).
constexpr int64_t kSocketCannotSplice = -2;
int64_t socketToPipe(SocketFilePipe& pipe, SocketHandle s, size_t length, uint32_t& error);

// Moves count bytes from the pipe into file at its position (the file's stream must hold
// nothing buffered); a file system that cannot take spliced bytes gets them written from a
// small buffer. The count that reached the file: count, or fewer with error set (a full
// disk, a file size limit, any write failure); the pipe is then emptied and its bytes lost.
size_t pipeToFile(SocketFilePipe& pipe, FILE* file, size_t count, uint32_t& error);
