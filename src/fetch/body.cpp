// Receives a response body into the output file: plain up to the declared length or the
// peer's close, or through the chunked decoder. Bytes beyond the body's end are not written.
#include "fetch/body.h"

#include <cstring>
#include "diag/log.h"
#include "fetch/ranges.h"
#include "fetch/resume.h"
#include "fetch/worker.h"
#include "net/timed_io.h"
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

// Takes decoded body bytes into the output buffer and writes the buffer out once it holds a
// block, so that little waits in memory when the peer stalls. 0 when the file took fewer bytes.
int writeOut(FetchJob& job, const char* data, size_t size) {
  if (size == 0) return 1;
  if (job.attempt.outBuffered + size > sizeof job.outBuffer && !writeBuffered(job)) return 0;
  // Bytes received straight into the buffer's free room are in place already.
  if (data != job.outBuffer + job.attempt.outBuffered) std::memcpy(job.outBuffer + job.attempt.outBuffered, data, size);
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

}  // namespace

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
    a.used = 0;
    // A body without chunks is received straight into the free room of the output buffer (less
    // than a block is kept there between receives), so that one receive may take most of a
    // megabyte: fewer receives, which counts where each is a round trip to another process
    // (Wine's server).
    char* into = job.requestBuffer;
    uint32_t capacity = kRequestBufferSize;
    if (!a.chunked) {
      into = job.outBuffer + a.outBuffered;
      capacity = uint32_t(sizeof job.outBuffer - a.outBuffered - 1);  // one byte for the terminator
    }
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
