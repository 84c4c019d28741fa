// Receives a response body into the output file: plain up to the declared length or the
// peer's close, or through the chunked decoder. Bytes beyond the body's end are not written.
#include "fetch/body.h"

#include <cstring>
#include "diag/log.h"
#include "fetch/resume.h"
#include "fetch/worker.h"
#include "net/timed_io.h"
#include "urilist/fetch_result.h"

int writeBuffered(FetchJob& job) {
  if (job.outBuffered == 0) return 1;
  // The record is on the disk before the first bytes of the body, so that whatever a crash
  // leaves of the body is continued only by the entity it came from.
  if (job.recordPending && !job.outIsErr && !writePendingRecord(job)) return 0;
  const size_t size = job.outBuffered;
  job.outBuffered = 0;
  return std::fwrite(job.outBuffer, 1, size, job.outFile) == size ? 1 : 0;
}

namespace {

// Takes decoded body bytes into the output buffer and writes the buffer out once it holds a
// block, so that little waits in memory when the peer stalls. 0 when the file took fewer bytes.
int writeOut(FetchJob& job, const char* data, size_t size) {
  if (size == 0) return 1;
  if (job.outBuffered + size > sizeof job.outBuffer && !writeBuffered(job)) return 0;
  // Bytes received straight into the buffer's free room are in place already.
  if (data != job.outBuffer + job.outBuffered) std::memcpy(job.outBuffer + job.outBuffered, data, size);
  job.outBuffered += uint32_t(size);
  writeLog(LOG_TIME | LOG_EOL | LOG_NOT_ALL, "Writing local file %s.", job.localPath);
  job.bodyReceived += int64_t(size);
  job.partialSize += int64_t(size);
  return job.outBuffered < kOutputBlockSize || writeBuffered(job) ? 1 : 0;
}

int chunkSink(void* context, const char* data, size_t size) {
  return writeOut(*static_cast<FetchJob*>(context), data, size);
}

void failTransfer(FetchJob& job, Connection& conn) {
  job.transferFailed = 1;
  conn.broken = 1;
  job.keepConnection = 0;
}

void writeFailed(FetchJob& job, Connection& conn) {
  job.attemptsLeft = 0;
  job.result = SaveFailed;
  failTransfer(job, conn);
  writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fwrite() to %s failed !", job.localPath);
}

// Takes the received bytes. Returns 1 to receive more, 0 when the body has ended (complete,
// or failed).
int consume(FetchJob& job, Connection& conn, const char* data, size_t size) {
  if (job.chunked) {
    size_t used = 0;
    switch (feedChunked(job.decoder, data, size, used, chunkSink, &job)) {
      case CHUNK_NEED_MORE:
        return 1;
      case CHUNK_DONE:
        job.bodyComplete = 1;
        // Whatever follows the trailer is not ours to read: the connection is not reused.
        if (used < size) job.keepConnection = 0;
        return 0;
      case CHUNK_BAD_FOOTER:
        job.result = ChunkError;
        failTransfer(job, conn);
        writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Decoding chunk footer failed !");
        return 0;
      case CHUNK_SINK_FAILED:
        writeFailed(job, conn);
        return 0;
      default:
        job.result = ChunkError;
        failTransfer(job, conn);
        writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Decoding chunk size failed !");
        return 0;
    }
  }
  size_t take = size;
  if (job.contentLength >= 0) {
    int64_t left = job.contentLength - job.bodyReceived;
    if (int64_t(take) > left) {
      job.excessBytes += int64_t(take) - left;
      take = size_t(left);
      job.keepConnection = 0;
    }
  }
  if (!writeOut(job, data, take)) {
    writeFailed(job, conn);
    return 0;
  }
  if (job.contentLength >= 0 && job.bodyReceived >= job.contentLength) {
    job.bodyComplete = 1;
    return 0;
  }
  return 1;
}

}  // namespace

void receiveBody(FetchJob& job, Connection& conn) {
  job.bodyReceived = 0;
  job.bodyComplete = 0;
  job.transferFailed = 0;
  job.excessBytes = 0;
  if (job.chunked) startChunkDecoder(job.decoder);
  int more = 1;
  if (job.used > job.headLength) {
    more = consume(job, conn, job.requestBuffer + job.headLength, job.used - job.headLength);
    reportProgress(job);
  }
  while (more) {
    if (!job.chunked && job.contentLength >= 0 && job.bodyReceived >= job.contentLength) {
      job.bodyComplete = 1;
      break;
    }
    job.used = 0;
    // A body without chunks is received straight into the free room of the output buffer (less
    // than a block is kept there between receives), so that one receive may take most of a
    // megabyte: fewer receives, which counts where each is a round trip to another process
    // (Wine's server).
    char* into = job.requestBuffer;
    uint32_t capacity = kRequestBufferSize;
    if (!job.chunked) {
      into = job.outBuffer + job.outBuffered;
      capacity = uint32_t(sizeof job.outBuffer - job.outBuffered - 1);  // one byte for the terminator
    }
    int32_t n = receiveInto(conn, into, capacity, job.used, job.target.host, job.target.path, 1, job.keepConnection,
                            job.result);
    if (n < 0) {
      // A failed or timed-out receive, or a stop: the transfer is cut short.
      failTransfer(job, conn);
      break;
    }
    if (n == 0) {
      // The peer closed: the end of a body without length, a cut-short body otherwise. Over
      // TLS only an end with close_notify is the body's end; a bare close may be a cut.
      job.keepConnection = 0;
      if (!job.chunked && job.contentLength < 0 && !conn.closedWithoutNotify) {
        job.bodyComplete = 1;
      } else {
        if (!job.chunked && job.contentLength < 0)
          writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "TLS session from %s ended without close_notify !", job.target.host);
        failTransfer(job, conn);
      }
      break;
    }
    more = consume(job, conn, into, size_t(n));
    reportProgress(job);
  }
  job.used = 0;
}
