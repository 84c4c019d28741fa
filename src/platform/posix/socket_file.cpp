// splice() from a socket into a pipe and from the pipe into a file: the received bytes go
// from the socket's buffers to the file's pages inside the kernel.
#include "platform/socket_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe asks for this much room: one move then takes up to a megabyte, which is the most an
// unprivileged user may have by default (/proc/sys/fs/pipe-max-size).
constexpr int kPipeWish = 1 << 20;

// Moves the bytes waiting in the pipe to nowhere, so that it is empty for the next move.
void drain(SocketFilePipe& pipe) {
  char sink[4096];
  for (;;) {
    const ssize_t n = read(int(pipe.readEnd), sink, sizeof sink);
    if (n <= 0 && !(n < 0 && errno == EINTR)) return;
  }
}

// For a file system without splice: the pipe's bytes read into a buffer and written.
size_t copyOut(SocketFilePipe& pipe, int fd, size_t count, uint32_t& error) {
  char piece[65536];
  size_t moved = 0;
  while (moved < count) {
    const size_t want = count - moved < sizeof piece ? count - moved : sizeof piece;
    const ssize_t got = read(int(pipe.readEnd), piece, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? uint32_t(errno) : uint32_t(EIO);
      drain(pipe);
      return moved;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = write(fd, piece + done, size_t(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? uint32_t(errno) : uint32_t(EIO);
        drain(pipe);
        return moved + size_t(done);
      }
      done += n;
    }
    moved += size_t(got);
  }
  return moved;
}

}  // namespace

int openSocketFilePipe(SocketFilePipe& pipe) {
#ifdef __linux__
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  int size = fcntl(ends[1], F_SETPIPE_SZ, kPipeWish);
  if (size <= 0) size = fcntl(ends[1], F_GETPIPE_SZ);
  if (size <= 0) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  pipe.readEnd = ends[0];
  pipe.writeEnd = ends[1];
  pipe.capacity = size_t(size);
  return 1;
#else
  (void)pipe;
  return 0;
#endif
}

void closeSocketFilePipe(SocketFilePipe& pipe) {
  if (pipe.readEnd >= 0) close(int(pipe.readEnd));
  if (pipe.writeEnd >= 0) close(int(pipe.writeEnd));
  pipe = SocketFilePipe{};
}

int64_t socketToPipe(SocketFilePipe& pipe, SocketHandle s, size_t length, uint32_t& error) {
#ifdef __linux__
  if (length > pipe.capacity) length = pipe.capacity;
  for (;;) {
    const ssize_t n = splice(int(s), nullptr, int(pipe.writeEnd), nullptr, length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = uint32_t(errno);
    return errno == EINVAL || errno == ENOSYS ? kSocketCannotSplice : -1;
  }
#else
  (void)pipe, (void)s, (void)length;
  error = ENOSYS;
  return -1;
#endif
}

size_t pipeToFile(SocketFilePipe& pipe, FILE* file, size_t count, uint32_t& error) {
#ifdef __linux__
  const int fd = fileno(file);
  size_t moved = 0;
  while (moved < count) {
    // The pipe holds the bytes already, so this never waits for them; it may wait for the disk.
    const ssize_t n = splice(int(pipe.readEnd), nullptr, fd, nullptr, count - moved, SPLICE_F_MOVE);
    if (n > 0) {
      moved += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) return moved + copyOut(pipe, fd, count - moved, error);
    error = n < 0 ? uint32_t(errno) : uint32_t(EIO);
    drain(pipe);
    return moved;
  }
  return moved;
#else
  (void)pipe, (void)file, (void)count;
  error = ENOSYS;
  return 0;
#endif
}
