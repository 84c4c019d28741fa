// Receives the response head of an attempt and decides what the attempt does with it.
#include "fetch/response.h"

#include <cstring>
#include <string>
#include "diag/log.h"
#include "diag/secret_mask.h"
#include "fetch/cookies.h"
#include "fetch/response_head.h"
#include "fetch/resume.h"
#include "net/status_line.h"
#include "net/timed_io.h"
#include "platform/files.h"
#include "platform/stream_lock.h"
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

// The head as "Response {" line by line "}", its credential values masked in a copy (the
// head itself is read on afterwards).
void logHead(const char* head) {
  if (!headerLogWanted()) return;
  std::string masked(head);
  maskSecrets(masked.data());
  writeLog(LOG_TIME | LOG_HEADER, "Response {");
  const char* line = masked.c_str();
  while (*line) {
    const char* end = std::strstr(line, "\r\n");
    size_t length = end ? size_t(end - line) : std::strlen(line);
    writeLog(LOG_HEADER, "%.*s..", int(length), line);
    line += length + (end ? 2 : 0);
  }
  writeLog(LOG_EOL | LOG_HEADER, "}");
}

void takeCookies(FetchJob& job, const Connection& conn, const char* head) {
  const char* from = head;
  while (const char* value = findHeader(head, "Set-Cookie:", from)) {
    const char* end = headerValueEnd(value);
    std::string shown(value, size_t(end - value));
    maskSetCookieValue(shown.data());
    if (acceptSetCookie(cookieJar, job.target.host, value, conn.tls))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Accept cookie %s.", shown.c_str());
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Ignore cookie %s !", shown.c_str());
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
  job.entityLength = -1;
  job.rangeFirst = -1;
  if (const char* value = findHeader(head, "Content-Range:")) {
    ContentRange range;
    parseContentRange(value, range);
    job.entityLength = range.total;
    job.rangeFirst = range.first;
  }
  // Only the answer that carries the entity itself speaks for its tag: an error page's or a
  // redirect's own tag never reaches the tag question or the ".ETag" file.
  const bool entityAnswer = job.httpStatus == 200 || job.httpStatus == 206;
  if (const char* value = entityAnswer ? findHeader(head, "ETag:") : nullptr) {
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
  int status = STREAM_LOCK_FAILED;
  job.outFile = openLockedStream(errPath, 1, status);
  if (job.outFile) std::setvbuf(job.outFile, nullptr, _IONBF, 0);  // like the partial file's
  if (job.outFile && !truncateStream(job.outFile)) {
    std::fclose(job.outFile);
    job.outFile = nullptr;
  }
  if (!job.outFile) {
    job.attemptsLeft = 0;
    if (status == STREAM_LOCK_TAKEN) {
      job.result = SaveFailed;
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is being written by another download !", errPath);
    } else {
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", errPath);
    }
    return 0;
  }
  job.outIsErr = 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Creates local file %s.", errPath);
  return 1;
}

// The body goes to the partial file under its lock, appended for a 206 that continues it,
// else from the start; it gets the final name only once it is complete.
int openOutputFile(FetchJob& job) {
  bool append = job.resuming && job.httpStatus == 206;
  if (!lockPartial(job, 1)) return 0;
  const bool placed = append ? std::fseek(job.partialFile, 0, SEEK_END) == 0 : truncateStream(job.partialFile) != 0;
  if (!placed) {
    job.attemptsLeft = 0;
    job.result = SaveFailed;
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", job.partialPath);
    return 0;
  }
  if (!append) {
    if (job.resuming)
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Server sent the whole entity: it replaces suspended file %s.",
               job.partialPath);
    job.partialSize = 0;
    // A new body gets its record before its first bytes reach the disk; one that is whole
    // before that never needs one. An old record's mark is not the new entity's.
    job.recordPending = 1;
    job.tagIgnored = 0;
  }
  job.outFile = job.partialFile;
  job.outIsErr = 0;
  job.dropPartial = 0;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "%s local file %s.", append ? "Open" : "Create", job.partialPath);
  return 1;
}

// A 416 to a resume whose Content-Range says the entity is exactly as long as the partial
// file: the partial file is the whole entity, finished without a body (its output is the
// partial file, which the completion finishes).
bool isWholePartial(const FetchJob& job, const char* head) {
  return job.httpStatus == 416 && !job.noLocalState && job.resuming && job.partialFile &&
         (job.recordLength < 0 || job.recordLength == job.partialSize) &&
         isWholeRangeAnswer(findHeader(head, "Content-Range:"), job.partialSize);
}

void takeWholePartial(FetchJob& job) {
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Suspended file %s is complete already.", job.partialPath);
  job.keepConnection = 0;  // its body is not read
  job.entityLength = job.partialSize;
  job.rangeComplete = 1;
  job.outFile = job.partialFile;
  job.outIsErr = 0;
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
  job.rangeComplete = 0;
  job.outBuffered = 0;
  job.headLength = 0;
  beginReceive(conn, job.used);
  if (!receiveHead(job, conn)) return 0;

  // The head as text: cut after the first CR LF of its CR LF CR LF; the body follows it.
  char* head = job.requestBuffer;
  head[job.headLength - 2] = '\0';
  logHead(head);
  int32_t status = 0;
  uint32_t isHttp10 = 0;
  const int statusLine = parseStatusLine(head, status, isHttp10);
  // A broken head is refused, never guessed at: no file comes of it.
  const char* broken = nullptr;
  if (statusLine == STATUS_LINE_NOT_HTTP)
    broken = "Response header doesn't begin 'HTTP' !";
  else if (statusLine != STATUS_LINE_OK)
    broken = "Response header has no three-digit status code !";
  else if (!readContentLength(head, job.contentLength))
    broken = "Response header has a Content-Length that is no number or differs from another !";
  if (broken) {
    job.result = OtherError;
    job.contentLength = -1;
    conn.broken = 1;
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "%s", broken);
    return 0;
  }
  job.responseIsHttp10 = isHttp10;
  job.httpStatus = status;
  takeCookies(job, conn, head);

  if (isWholePartial(job, head)) {
    if (readHeaders(job, conn, head)) takeWholePartial(job);
    return 0;
  }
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
  if (status == 206 && !checkPartialAnswer(job)) return 0;
  // A 304 that answers no condition of ours: nothing to keep, and the local files stay.
  if (status == 304 && (job.noLocalState || job.resuming)) {
    if (job.result == None) job.result = progressResult(0);
    return 0;
  }
  if (!takeOverPartial(job)) return 0;
  return openOutputFile(job);
}
