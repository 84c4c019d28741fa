// Receives the response head of an attempt and decides what the attempt does with it.
#include "fetch/response.h"

#include <cstring>
#include "diag/log.h"
#include "fetch/cookies.h"
#include "fetch/response_head.h"
#include "fetch/resume.h"
#include "net/timed_io.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

// Receives until the buffer holds a complete final head, dropping interim (1xx) heads.
// 1 with job.headLength set; 0 when the receive failed or was stopped.
int receiveHead(FetchJob& job, Connection& conn) {
  for (;;) {
    size_t interim = interimHeadsLength(job.requestBuffer, job.used);
    if (interim > 0) {
      std::memmove(job.requestBuffer, job.requestBuffer + interim, job.used - interim);
      job.used -= uint32_t(interim);
      job.requestBuffer[job.used] = '\0';
      continue;
    }
    size_t end = findHeadEnd(job.requestBuffer, job.used);
    if (end > 0) {
      job.headLength = uint32_t(end);
      return 1;
    }
    if (receiveSome(conn, job.requestBuffer, job.used, job.target.host, job.target.path, 0, job.keepConnection,
                    job.result) <= 0)
      return 0;
  }
}

void logHead(const char* head) {
  if (!logSwitches.all && !logSwitches.header) return;
  writeLog(LOG_TIME | LOG_HEADER, "Response {");
  const char* line = head;
  while (*line) {
    const char* end = std::strstr(line, "\r\n");
    size_t length = end ? size_t(end - line) : std::strlen(line);
    writeLog(LOG_HEADER, "%.*s..", int(length), line);
    line += length + (end ? 2 : 0);
  }
  writeLog(LOG_EOL | LOG_HEADER, "}");
}

void takeCookies(FetchJob& job, const char* head) {
  const char* from = head;
  while (const char* value = findHeader(head, "Set-Cookie:", from)) {
    const char* end = headerValueEnd(value);
    if (acceptSetCookie(cookieJar, job.target.host, value))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Accept cookie %.*s.", int(end - value), value);
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Ignore cookie %.*s !", int(end - value), value);
    from = end;
  }
}

// A 3xx other than 304 with a Location. Always ends the response.
void followRedirect(FetchJob& job, const char* head) {
  job.keepConnection = 0;
  if (const char* value = findHeader(head, "Location:")) {
    const char* end = headerValueEnd(value);
    char raw[kUriSize];
    char resolved[kUriSize];
    bool fitted = copyTextN(raw, sizeof raw, value, size_t(end - value));
    if (!fitted || !resolveLocation(job.target, raw, resolved, sizeof resolved)) {
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Cannot follow location %.*s !", int(end - value), value);
      job.result = OtherError;
      job.attemptsLeft = 0;
      return;
    }
    copyText(job.location, resolved);
    if (job.redirects > 0 && std::strcmp(job.location, job.previousLocation) == 0) {
      job.attemptsLeft = 0;
      job.result = SameLocation;
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Detect same location %s repeated !", job.location);
      return;
    }
    if (job.redirects >= kMaxRedirects) {
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Too many redirects to %s !", job.location);
      job.result = OtherError;
      job.attemptsLeft = 0;
      return;
    }
    ++job.attemptsLeft;
  }
  ++job.redirects;
}

// Reads the headers the body and the completion act on. 0 when the response ends here.
int readHeaders(FetchJob& job, Connection& conn, const char* head) {
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Received response header from %s, HTTP version %s, response code %d.",
           job.target.host, job.responseIsHttp10 ? "1.0" : "1.1", job.httpStatus);
  if (const char* value = findHeader(head, "Last-Modified:")) parseHttpDate(value, job.lastModified);
  job.contentLength = parseContentLength(findHeader(head, "Content-Length:"));
  job.entityLength = -1;
  job.rangeFirst = -1;
  if (const char* value = findHeader(head, "Content-Range:")) {
    ContentRange range;
    parseContentRange(value, range);
    job.entityLength = range.total;
    job.rangeFirst = range.first;
  }
  if (const char* value = findHeader(head, "ETag:")) {
    const char* tag = nullptr;
    size_t length = 0;
    uint32_t weak = 0;
    if (findEtag(value, tag, length, weak)) {
      if (length >= kEtagSize) {
        writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Too long ETag %.*s !", int(length), tag);
      } else {
        copyTextN(job.currentTag, sizeof job.currentTag, tag, length);
        writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Obtain current ETag %s.", job.currentTag);
        if (checkEntityTag(job)) {
          conn.broken = 1;
          return 0;
        }
      }
    }
  }
  if (const char* value = findHeader(head, "Transfer-Encoding:")) job.chunked = isChunkedCoding(value) ? 1 : 0;
  if (const char* value = findHeader(head, "Connection:"))
    if (hasConnectionClose(value)) job.keepConnection = 0;
  // These statuses have no body, whatever the head declares.
  if (job.httpStatus == 204 || job.httpStatus == 304) {
    job.contentLength = 0;
    job.chunked = 0;
  }
  return 1;
}

int openErrorFile(FetchJob& job) {
  char errPath[kPathSize + 4];
  formatText(errPath, sizeof errPath, "%s.err", job.localPath);
  job.outFile = openFile(errPath, "wb");
  if (!job.outFile) {
    job.attemptsLeft = 0;
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", errPath);
    return 0;
  }
  job.outIsErr = 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Creates local file %s.", errPath);
  return 1;
}

// A 206 must continue the partial file exactly where it ends; anything else would corrupt it.
int rangeFits(FetchJob& job) {
  if (job.httpStatus != 206) return 1;
  int64_t expected = job.resuming ? job.partialSize : 0;
  if (job.rangeFirst == expected) return 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Content-Range from %lld does not continue %s at %lld !",
           static_cast<long long>(job.rangeFirst), job.localPath, static_cast<long long>(expected));
  job.result = OtherError;
  job.keepConnection = 0;
  return 0;
}

constexpr size_t kOutputBufferSize = 4 * 32768;

int openOutputFile(FetchJob& job) {
  bool append = job.resuming && job.httpStatus == 206;
  if (!append) job.partialSize = 0;
  job.outFile = openFile(job.localPath, append ? "ab" : "wb");
  if (!job.outFile) {
    job.attemptsLeft = 0;
    job.result = SaveFailed;
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", job.localPath);
    // A partial file taken over goes back to its ".Get" name, so that it is never taken
    // for a complete copy.
    if (!job.noLocalState && job.resuming && renameNoReplace(job.localPath, job.partialPath))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Rename suspended file %s as %s.", job.localPath, job.partialPath);
    return 0;
  }
  // Body blocks arrive 32768 bytes at a time; a buffer of a few blocks makes one write of
  // them instead of a small one and a large one per block. One output file is open at a
  // time (one worker, closed before the next attempt), so one buffer serves them all.
  static char outputBuffer[kOutputBufferSize];
  std::setvbuf(job.outFile, outputBuffer, _IOFBF, sizeof outputBuffer);
  job.outIsErr = 0;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "%s local file %s.", append ? "Open" : "Create", job.localPath);
  return 1;
}

}  // namespace

int receiveResponse(FetchJob& job, Connection& conn) {
  job.httpStatus = 0;
  job.lastPercent = -1;
  job.responseIsHttp10 = 0;
  std::memset(&job.lastModified, 0, sizeof job.lastModified);
  job.contentLength = -1;
  job.entityLength = -1;
  job.rangeFirst = -1;
  job.currentTag[0] = '\0';
  job.chunked = 0;
  job.outFile = nullptr;
  job.outIsErr = 0;
  job.headLength = 0;
  beginReceive(conn, job.used);
  if (!receiveHead(job, conn)) return 0;

  // The head as text: cut after the first CR LF of its CR LF CR LF; the body follows it.
  char* head = job.requestBuffer;
  head[job.headLength - 2] = '\0';
  logHead(head);
  int32_t status = 0;
  uint32_t isHttp10 = 0;
  if (!parseStatusLine(head, status, isHttp10)) {
    job.result = OtherError;
    conn.broken = 1;
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Response header doesn't begin 'HTTP' !");
    return 0;
  }
  job.responseIsHttp10 = isHttp10;
  job.httpStatus = status;
  takeCookies(job, head);

  bool refused = false;
  const bool redirect = status >= 300 && status <= 399 && status != 304;
  if (redirect && findHeader(head, "Location:")) {
    followRedirect(job, head);
    return 0;
  }
  // A redirect that names no place to go cannot be followed: it is refused like a 4xx,
  // so the entry shows its status instead of retrying a location it never had.
  if (status >= 400 || redirect) {
    refused = true;
    job.result = Refused;
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Received negative response code %d !", status);
    if (status == 412) {
      if (onPreconditionFailed(job)) return 0;
    } else {
      job.attemptsLeft = 0;
    }
    job.keepConnection = 0;
  }
  if (!readHeaders(job, conn, head)) return 0;

  if (refused) return openErrorFile(job);
  if (!rangeFits(job)) return 0;
  // A 304 that answers no condition of ours: nothing to keep, and the local files stay.
  if (status == 304 && (job.noLocalState || job.resuming)) {
    if (job.result == None) job.result = progressResult(0);
    return 0;
  }
  if (!takeOverPartial(job)) return 0;
  return openOutputFile(job);
}
