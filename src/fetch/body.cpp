// Receives a response body into the output file: plain up to the declared length or the
// peer's close, or through the chunked decoder. Bytes beyond the body's end are not written.
#include "fetch/body.h"

#include <atomic>
#include <cstring>
#include "config/fetch_options.h"
#include "config/profile.h"
#include "diag/log.h"
#include "fetch/ranges.h"
#include "fetch/resume.h"
#include "fetch/worker.h"
#include "net/timed_io.h"
#include "platform/socket_file.h"
#include "urilist/fetch_result.h"

int writeBuffered(FetchJob& job) {
  if (job.attempt.outBuffered == 0) return 1;
  // The record is on the disk before the first bytes of the body, so that whatever a crash
  // leaves of the body is continued only by the entity it came from.
  if (job.partial.recordPending && !job.attempt.outIsErr && !writePendingRecord(job)) return 0;
  const size_t size = job.attempt.outBuffered;
  job.attempt.outBuffered = 0;
  if (job.partial.ranges && !job.attempt.outIsErr) return writeMainRange(job, job.outBuffer, size);
  return std::fwrite(job.outBuffer, 1, size, job.attempt.outFile) == size ? 1 : 0;
}

namespace {

std::atomic<int> spliceOn{0};

// Takes decoded body bytes into the output buffer and writes the buffer out once it holds a
// block, so that little waits in memory when the peer stalls. 0 when the file took fewer bytes.
int writeOut(FetchJob& job, const char* data, size_t size) {
  if (size == 0) return 1;
  if (job.attempt.outBuffered + size > sizeof job.outBuffer && !writeBuffered(job)) return 0;
  // Bytes received straight into the buffer's free room are in place already; chunk data
  // decoded in place moves down over the size lines before it (never up).
  if (data != job.outBuffer + job.attempt.outBuffered)
    std::memmove(job.outBuffer + job.attempt.outBuffered, data, size);
  job.attempt.outBuffered += uint32_t(size);
  writeLog(LOG_TIME | LOG_EOL | LOG_NOT_ALL, "Writing local file %s.", job.attempt.localPath);
  job.attempt.bodyReceived += int64_t(size);
  job.partial.partialSize += int64_t(size);
  return job.attempt.outBuffered < kOutputBlockSize || writeBuffered(job) ? 1 : 0;
}

int chunkSink(void* context, const char* data, size_t size) {
  return writeOut(*static_cast<FetchJob*>(context), data, size);
}

// The body could not be received or written whole: the connection is in no known state.
void failTransfer(FetchJob& job, Connection& conn, StepOutcome& outcome) {
  job.attempt.transferFailed = 1;
  conn.broken = 1;
  outcome.close = 1;
}

void writeFailed(FetchJob& job, Connection& conn, StepOutcome& outcome) {
  outcome.result = SaveFailed;
  outcome.follow = FOLLOW_NONE;
  failTransfer(job, conn, outcome);
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fwrite() to %s failed !", job.attempt.localPath);
}

// Takes the received bytes. Returns 1 to receive more, 0 when the body has ended (complete,
// or failed; outcome says which).
int consume(FetchJob& job, Connection& conn, const char* data, size_t size, StepOutcome& outcome) {
  AttemptFinds& a = job.attempt;
  if (a.chunked) {
    size_t used = 0;
    switch (feedChunked(a.decoder, data, size, used, chunkSink, &job)) {
      case CHUNK_NEED_MORE:
        return 1;
      case CHUNK_DONE:
        a.bodyComplete = 1;
        // Whatever follows the trailer is not ours to read: the connection is not reused.
        if (used < size) outcome.close = 1;
        return 0;
      case CHUNK_BAD_FOOTER:
        outcome.result = ChunkError;
        failTransfer(job, conn, outcome);
        writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Decoding chunk footer failed !");
        return 0;
      case CHUNK_SINK_FAILED:
        writeFailed(job, conn, outcome);
        return 0;
      default:
        outcome.result = ChunkError;
        failTransfer(job, conn, outcome);
        writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Decoding chunk size failed !");
        return 0;
    }
  }
  size_t take = size;
  // A connection that fetches one range of the entity ends at that range's end.
  const int64_t rangeLimit = rangeBodyLimit(job);
  const bool rangeCut = rangeLimit >= 0 && (a.contentLength < 0 || rangeLimit < a.contentLength);
  const int64_t limit = rangeCut ? rangeLimit : a.contentLength;
  if (limit >= 0) {
    int64_t left = limit > a.bodyReceived ? limit - a.bodyReceived : 0;
    if (int64_t(take) > left) {
      if (!rangeCut) a.excessBytes += int64_t(take) - left;
      take = size_t(left);
      outcome.close = 1;
    }
  }
  if (!writeOut(job, data, take)) {
    writeFailed(job, conn, outcome);
    return 0;
  }
  if (limit >= 0 && a.bodyReceived >= limit) {
    a.bodyComplete = 1;
    if (rangeCut) outcome.close = 1;
    return 0;
  }
  return 1;
}

// Whether the rest of the body may go from the socket to the file inside the system: a plain
// connection, a declared length, no chunks, the local file (a refused answer's ".err" body is
// small) written from its position (not in ranges over several connections), and more bytes
// to come than the buffer would gather before its first write. A body
// that ends within that is written once at its end, and needs no record on the disk before
// it (which costs a flush): the buffer serves it better.
bool spliceFits(const FetchJob& job, const Connection& conn) {
  const AttemptFinds& a = job.attempt;
  return spliceOn.load(std::memory_order_relaxed) && !conn.tls && !a.chunked && a.contentLength >= 0 && a.outFile &&
         !a.outIsErr && !job.partial.ranges &&
         a.contentLength - a.bodyReceived + int64_t(a.outBuffered) >= int64_t(kOutputBlockSize);
}

// The rest of a body with a declared length, moved from the socket through pipe into the
// file. What is gathered in the buffer (and the pending record before it) is written first,
// so that the file takes the bytes in their order. Counts, progress, stop, waits, a cut
// connection and a failed write end it as on the buffer path; the pipe is empty afterwards.
// 0 when the system cannot take this socket's bytes so: the buffer path goes on.
int spliceRest(FetchJob& job, Connection& conn, SocketFilePipe& pipe, StepOutcome& outcome) {
  AttemptFinds& a = job.attempt;
  // The record goes before the first body bytes also when none were gathered.
  if (!writeBuffered(job) || (job.partial.recordPending && !writePendingRecord(job))) {
    writeFailed(job, conn, outcome);
    return 1;
  }
  while (a.bodyReceived < a.contentLength) {
    const int64_t left = a.contentLength - a.bodyReceived;
    int32_t received = None;
    const int64_t n = receiveToPipe(conn, pipe, left < int64_t(pipe.capacity) ? size_t(left) : pipe.capacity,
                                    a.target.host, received);
    if (n == kSocketCannotSplice) return 0;
    if (n < 0) {
      outcome.result = received;
      failTransfer(job, conn, outcome);
      return 1;
    }
    if (n == 0) {
      // The peer closed before the declared end: a cut-short body.
      outcome.close = 1;
      failTransfer(job, conn, outcome);
      return 1;
    }
    uint32_t error = 0;
    const size_t moved = pipeToFile(pipe, a.outFile, size_t(n), error);
    a.bodyReceived += int64_t(moved);
    job.partial.partialSize += int64_t(moved);
    if (moved < size_t(n)) {
      writeFailed(job, conn, outcome);
      return 1;
    }
    writeLog(LOG_TIME | LOG_EOL | LOG_NOT_ALL, "Writing local file %s.", a.localPath);
    reportProgress(job);
  }
  a.bodyComplete = 1;
  return 1;
}

}  // namespace

void setBodySplice(int on) { spliceOn.store(on ? 1 : 0, std::memory_order_relaxed); }

void readBodySettings() {
  // Off unless asked for: on this machine the buffer path was as fast on tmpfs and faster on
  // ext4 (bench/engine.sh measures both).
  uint32_t on = 0;
  const uint32_t fallback = 0;
  const char* settingsFile = fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr;
  const ProfileItem item{"Fetch", "Splice", &fallback, &on, settingsFile, PROFILE_YESNO};
  readProfileItem(item);
  setBodySplice(int(on));
}

StepOutcome receiveBody(FetchJob& job, Connection& conn) {
  AttemptFinds& a = job.attempt;
  StepOutcome outcome = stepGoOn();
  if (a.chunked) startChunkDecoder(a.decoder);
  int more = 1;
  if (a.used > a.headLength) {
    more = consume(job, conn, job.requestBuffer + a.headLength, a.used - a.headLength, outcome);
    reportProgress(job);
  }
  while (more) {
    if (!a.chunked && a.contentLength >= 0 && a.bodyReceived >= a.contentLength) {
      a.bodyComplete = 1;
      break;
    }
    if (spliceFits(job, conn)) {
      // A pipe of the body's own: a few calls for a body of more than a block.
      SocketFilePipe pipe;
      if (openSocketFilePipe(pipe)) {
        const int done = spliceRest(job, conn, pipe, outcome);
        closeSocketFilePipe(pipe);
        if (done) break;
      }
    }
    a.used = 0;
    // The body is received straight into the free room of the output buffer (less than a
    // block is kept there between receives), so that one receive may take most of a
    // megabyte: fewer receives, which counts where each is a round trip to another process
    // (Wine's server). Chunks are decoded there in place: their data stays where it landed
    // or moves down over the size lines, and is not copied from another buffer.
    char* into = job.outBuffer + a.outBuffered;
    const uint32_t capacity = uint32_t(sizeof job.outBuffer - a.outBuffered - 1);  // one byte for the terminator
    int32_t received = None;
    int32_t n = receiveInto(conn, into, capacity, a.used, a.target.host, a.target.path, 1, received);
    if (n < 0) {
      // A failed or timed-out receive, or a stop: the transfer is cut short.
      outcome.result = received;
      failTransfer(job, conn, outcome);
      break;
    }
    if (n == 0) {
      // The peer closed: the end of a body without length, a cut-short body otherwise. Over
      // TLS only an end with close_notify is the body's end; a bare close may be a cut.
      outcome.close = 1;
      if (!a.chunked && a.contentLength < 0 && !conn.closedWithoutNotify) {
        a.bodyComplete = 1;
      } else {
        if (!a.chunked && a.contentLength < 0)
          writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "TLS session from %s ended without close_notify !", a.target.host);
        failTransfer(job, conn, outcome);
      }
      break;
    }
    more = consume(job, conn, into, size_t(n), outcome);
    reportProgress(job);
  }
  a.used = 0;
  return outcome;
}
