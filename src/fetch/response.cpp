// Receives the response head of an attempt and decides what the attempt does with it.
#include "fetch/response.h"

#include <cstring>
#include <string>
#include "config/own_files.h"
#include "diag/log.h"
#include "diag/secret_mask.h"
#include "fetch/backoff.h"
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
// 1 with headLength set; 0 with result set (or None after a stop) when the receive failed.
int receiveHead(FetchJob& job, Connection& conn, int32_t& result) {
  for (;;) {
    size_t interim = interimHeadsLength(job.requestBuffer, job.attempt.used);
    if (interim > 0) {
      std::memmove(job.requestBuffer, job.requestBuffer + interim, job.attempt.used - interim);
      job.attempt.used -= uint32_t(interim);
      job.requestBuffer[job.attempt.used] = '\0';
      continue;
    }
    size_t end = findHeadEnd(job.requestBuffer, job.attempt.used);
    if (end > 0) {
      job.attempt.headLength = uint32_t(end);
      return 1;
    }
    if (receiveSome(conn, job.requestBuffer, job.attempt.used, job.attempt.target.host, job.attempt.target.path, 0,
                    result) <= 0)
      return 0;
  }
}

// The head as one log line, "Response {" with each of its lines and ".." (for its CR LF),
// then "}", its credential values masked in a copy (the head itself is read on afterwards).
// One call: with several workers no other line gets inside it.
void logHead(const char* head) {
  if (!headerLogWanted()) return;
  std::string masked(head);
  maskSecrets(masked.data());
  std::string lines;
  lines.reserve(masked.size() + 16);
  const char* line = masked.c_str();
  while (*line) {
    const char* end = std::strstr(line, "\r\n");
    size_t length = end ? size_t(end - line) : std::strlen(line);
    lines.append(line, length).append("..");
    line += length + (end ? 2 : 0);
  }
  writeLog(LOG_TIME | LOG_EOL | LOG_HEADER, "Response {%s}", lines.c_str());
}

void takeCookies(FetchJob& job, const Connection& conn, const char* head) {
  const char* from = head;
  while (const char* value = findHeader(head, "Set-Cookie:", from)) {
    const char* end = headerValueEnd(value);
    std::string shown(value, size_t(end - value));
    maskSetCookieValue(shown.data());
    if (acceptSetCookie(cookieJar, job.attempt.target.host, value, conn.tls))
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Accept cookie %s.", shown.c_str());
    else
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Ignore cookie %s !", shown.c_str());
    from = end;
  }
}

// A redirect with a Location: the next attempt goes there, unless the location cannot be
// followed, repeats itself or is one too many.
StepOutcome followRedirect(FetchJob& job, const char* head) {
  AttemptFinds& a = job.attempt;
  const char* value = findHeader(head, "Location:");
  const char* end = headerValueEnd(value);
  char raw[kUriSize];
  bool fitted = copyTextN(raw, sizeof raw, value, size_t(end - value));
  StepOutcome last{.goOn = 0, .follow = FOLLOW_NONE, .result = OtherError, .close = 1};
  if (!fitted || !resolveLocation(a.target, raw, a.location, sizeof a.location)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Cannot follow location %.*s !", int(end - value), value);
    return last;
  }
  if (job.tally.redirects > 0 && std::strcmp(a.location, job.tally.previousLocation) == 0) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Detect same location %s repeated !", a.location);
    last.result = SameLocation;
    return last;
  }
  if (job.tally.redirects >= kMaxRedirects) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Too many redirects to %s !", a.location);
    return last;
  }
  return StepOutcome{.goOn = 0, .follow = FOLLOW_REDIRECT, .close = 1};
}

// The headers the body and the completion act on, taken silently before the answer is judged.
// tooLong gets an entity tag that does not fit (null when none), of tooLongLength bytes.
// Returns 1 when the head asks for the connection to be closed.
int takeHeadFields(AttemptFinds& a, const char* head, const char*& tooLong, size_t& tooLongLength) {
  tooLong = nullptr;
  tooLongLength = 0;
  if (const char* value = findHeader(head, "Last-Modified:")) parseHttpDate(value, a.lastModified);
  if (const char* value = findHeader(head, "Content-Range:")) {
    ContentRange range;
    parseContentRange(value, range);
    a.entityLength = range.total;
    a.rangeFirst = range.first;
  }
  // Only the answer that carries the entity itself speaks for its tag: an error page's or a
  // redirect's own tag never reaches the tag question or the ".ETag" file.
  const bool entityAnswer = a.httpStatus == 200 || a.httpStatus == 206;
  if (const char* value = entityAnswer ? findHeader(head, "ETag:") : nullptr) {
    const char* tag = nullptr;
    size_t length = 0;
    uint32_t weak = 0;
    if (findEtag(value, tag, length, weak)) {
      if (length >= kEtagSize) {
        tooLong = tag;
        tooLongLength = length;
      } else {
        copyTextN(a.currentTag, sizeof a.currentTag, tag, length);
      }
    }
  }
  if (const char* value = findHeader(head, "Transfer-Encoding:")) a.chunked = isChunkedCoding(value) ? 1 : 0;
  int close = 0;
  if (const char* value = findHeader(head, "Connection:"))
    if (hasConnectionClose(value)) close = 1;
  // These statuses have no body, whatever the head declares.
  if (a.httpStatus == 204 || a.httpStatus == 304) {
    a.contentLength = 0;
    a.chunked = 0;
  }
  return close;
}

// The lines of the head the fetch acts on, and the tag question. Goes on, closing the
// connection when the head asked so; ends the attempt when the user chose to go on with the
// partial file (another attempt follows for free).
StepOutcome actOnHeaders(FetchJob& job, Connection& conn, int close, const char* tooLong, size_t tooLongLength) {
  AttemptFinds& a = job.attempt;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Received response header from %s, HTTP version %s, response code %d.",
           a.target.host, a.responseIsHttp10 ? "1.0" : "1.1", a.httpStatus);
  StepOutcome outcome = stepGoOn();
  if (tooLong) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Too long ETag %.*s !", int(tooLongLength), tooLong);
  } else if (a.currentTag[0]) {
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Obtain current ETag %s.", a.currentTag);
    const int question = checkEntityTag(job);
    if (question != TAG_NOT_ASKED) outcome.close = 1;
    if (question == TAG_ASKED_YES) {
      conn.broken = 1;
      return StepOutcome{.goOn = 0, .follow = FOLLOW_FREE, .close = 1};
    }
  }
  if (close) outcome.close = 1;
  return outcome;
}

// Opens the ".err" file of a refused answer for its body. Goes on; ends the attempt with no
// other attempt when it cannot be opened (SaveFailed when another download holds it).
StepOutcome openErrorFile(FetchJob& job) {
  AttemptFinds& a = job.attempt;
  char errPath[kPathSize + 4];
  formatText(errPath, sizeof errPath, "%s.err", a.localPath);
  int status = STREAM_LOCK_FAILED;
  a.outFile = openLockedStream(errPath, 1, status);
  if (a.outFile) std::setvbuf(a.outFile, nullptr, _IONBF, 0);  // like the partial file's
  // Another name of one of the program's own files (a link) is left as it is.
  FileIdentity id;
  if (a.outFile && streamIdentity(a.outFile, id) && isOwnFileIdentity(id)) {
    std::fclose(a.outFile);
    a.outFile = nullptr;
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is one of Korvane's own files !", a.localPath);
    return stepEnd(SaveFailed, FOLLOW_NONE);
  }
  if (a.outFile && !truncateStream(a.outFile)) {
    std::fclose(a.outFile);
    a.outFile = nullptr;
  }
  if (!a.outFile) {
    if (status == STREAM_LOCK_TAKEN) {
      writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is being written by another download !", errPath);
      return stepEnd(SaveFailed, FOLLOW_NONE);
    }
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", errPath);
    return stepEnd(None, FOLLOW_NONE);
  }
  a.outIsErr = 1;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Creates local file %s.", errPath);
  return stepGoOn();
}

// The body goes to the partial file under its lock, appended for a 206 that continues it,
// else from the start; it gets the final name only once it is complete.
StepOutcome openOutputFile(FetchJob& job) {
  AttemptFinds& a = job.attempt;
  PartialState& p = job.partial;
  bool append = p.resuming && a.httpStatus == 206;
  if (!lockPartial(job, 1)) return stepEnd(SaveFailed, FOLLOW_NONE);
  const bool placed = append ? std::fseek(p.partialFile, 0, SEEK_END) == 0 : truncateStream(p.partialFile) != 0;
  if (!placed) {
    writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fopen(%s) failed !", p.partialPath);
    return stepEnd(SaveFailed, FOLLOW_NONE);
  }
  if (!append) {
    if (p.resuming)
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Server sent the whole entity: it replaces suspended file %s.",
               p.partialPath);
    p.partialSize = 0;
    // A new body gets its record before its first bytes reach the disk; one that is whole
    // before that never needs one. An old record's mark is not the new entity's.
    p.recordPending = 1;
    p.tagIgnored = 0;
  }
  a.outFile = p.partialFile;
  a.outIsErr = 0;
  p.dropPartial = 0;
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "%s local file %s.", append ? "Open" : "Create", p.partialPath);
  return stepGoOn();
}

// The partial file is the whole entity: its output is the partial file, which the
// completion finishes; the answer's body is not read.
StepOutcome takeWholePartial(FetchJob& job) {
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Suspended file %s is complete already.", job.partial.partialPath);
  job.attempt.entityLength = job.partial.partialSize;
  job.attempt.rangeComplete = 1;
  job.attempt.outFile = job.partial.partialFile;
  job.attempt.outIsErr = 0;
  return StepOutcome{.goOn = 0, .close = 1};
}

// The facts of the answer for judgeAnswer, once its head fields are taken.
AnswerFacts answerFacts(const FetchJob& job, const char* head) {
  const AttemptFinds& a = job.attempt;
  const PartialState& p = job.partial;
  AnswerFacts f{};
  f.status = a.httpStatus;
  f.hasLocation = findHeader(head, "Location:") != nullptr;
  f.wholeRange = isWholeRangeAnswer(findHeader(head, "Content-Range:"), p.partialSize);
  f.validators = !p.noLocalState;
  f.resuming = int(p.resuming);
  f.partialHeld = p.partialFile != nullptr;
  f.partialSize = p.partialSize;
  f.recordLength = p.recordLength;
  f.partialAnswer = ANSWER_FITS;
  if (a.httpStatus == 206)
    f.partialAnswer = p.resuming          ? judgePartialAnswer(a.currentTag, p.storedTag, a.lastModified, p.localTime,
                                                               a.rangeFirst, p.partialSize, a.entityLength, p.recordLength)
                      : a.rangeFirst == 0 ? int(ANSWER_FITS)
                                          : int(ANSWER_OTHER_OFFSET);
  return f;
}

// A refused answer: its body goes to the ".err" file. A 412 that a resume caused empties the
// partial file for a free attempt instead.
StepOutcome refuseAnswer(FetchJob& job, Connection& conn, const char* head, int action, int close, const char* tooLong,
                         size_t tooLongLength) {
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Received negative response code %d !", job.attempt.httpStatus);
  StepOutcome outcome{
      .follow = action == ANSWER_REFUSED_AGAIN ? FOLLOW_COUNTED : FOLLOW_NONE, .result = Refused, .close = 1};
  // A server busy for now (503) or asked too often (429) that says when to come back is asked
  // again after that pause, while pauses are wanted at all.
  AttemptFinds& a = job.attempt;
  if (fetchOptions.firstWait > 0 && (a.httpStatus == 503 || a.httpStatus == 429) &&
      parseRetryAfter(findHeader(head, "Retry-After:"), utcNow(), a.retryAfterMs)) {
    a.retryAfterGiven = 1;
    outcome.follow = FOLLOW_COUNTED;
  }
  if (action == ANSWER_DROP_PARTIAL && dropPartialFor412(job)) {
    outcome.goOn = 0;
    outcome.follow = FOLLOW_FREE;
    return outcome;
  }
  addOutcome(outcome, actOnHeaders(job, conn, close, tooLong, tooLongLength));
  if (!outcome.goOn) return outcome;
  addOutcome(outcome, openErrorFile(job));
  return outcome;
}

// The status line and the lengths of the head. A broken head is refused, never guessed at:
// no file comes of it. 0 then (logged, the connection broken).
int readStatus(FetchJob& job, Connection& conn, const char* head) {
  AttemptFinds& a = job.attempt;
  int32_t status = 0;
  uint32_t isHttp10 = 0;
  const int statusLine = parseStatusLine(head, status, isHttp10);
  const char* broken = nullptr;
  if (statusLine == STATUS_LINE_NOT_HTTP)
    broken = "Response header doesn't begin 'HTTP' !";
  else if (statusLine != STATUS_LINE_OK)
    broken = "Response header has no three-digit status code !";
  else if (!readContentLength(head, a.contentLength))
    broken = "Response header has a Content-Length that is no number or differs from another !";
  if (broken) {
    a.contentLength = -1;
    conn.broken = 1;
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "%s", broken);
    return 0;
  }
  a.responseIsHttp10 = isHttp10;
  a.httpStatus = status;
  return 1;
}

}  // namespace

int judgeAnswer(const AnswerFacts& f) {
  if (f.status == 416 && f.validators && f.resuming && f.partialHeld &&
      (f.recordLength < 0 || f.recordLength == f.partialSize) && f.wholeRange)
    return ANSWER_WHOLE_PARTIAL;
  const bool redirect = f.status >= 300 && f.status <= 399 && f.status != 304;
  if (redirect && f.hasLocation) return ANSWER_REDIRECT;
  // A redirect that names no place to go cannot be followed: it is refused like a 4xx, so the
  // entry shows its status instead of retrying a location it never had.
  if (f.status >= 400 || redirect) {
    if (f.status != 412) return ANSWER_REFUSED;
    return f.validators && f.resuming ? ANSWER_DROP_PARTIAL : ANSWER_REFUSED_AGAIN;
  }
  if (f.status == 206 && f.partialAnswer != ANSWER_FITS) return ANSWER_UNFIT_RANGE;
  if (f.status == 304) return !f.validators || f.resuming ? ANSWER_UNASKED_304 : ANSWER_NOT_MODIFIED;
  return ANSWER_BODY;
}

StepOutcome receiveResponse(FetchJob& job, Connection& conn) {
  AttemptFinds& a = job.attempt;
  beginReceive(conn, a.used);
  int32_t received = None;
  if (!receiveHead(job, conn, received)) return stepEnd(received);

  // The head as text: cut after the first CR LF of its CR LF CR LF; the body follows it.
  char* head = job.requestBuffer;
  head[a.headLength - 2] = '\0';
  logHead(head);
  if (!readStatus(job, conn, head)) return stepEnd(OtherError);
  takeCookies(job, conn, head);

  const char* tooLong = nullptr;
  size_t tooLongLength = 0;
  const int close = takeHeadFields(a, head, tooLong, tooLongLength);
  const AnswerFacts facts = answerFacts(job, head);
  const int action = judgeAnswer(facts);
  if (action == ANSWER_REDIRECT) return followRedirect(job, head);
  if (action == ANSWER_REFUSED || action == ANSWER_REFUSED_AGAIN || action == ANSWER_DROP_PARTIAL)
    return refuseAnswer(job, conn, head, action, close, tooLong, tooLongLength);
  StepOutcome outcome = actOnHeaders(job, conn, close, tooLong, tooLongLength);
  if (!outcome.goOn) return outcome;
  switch (action) {
    case ANSWER_WHOLE_PARTIAL:
      addOutcome(outcome, takeWholePartial(job));
      break;
    case ANSWER_UNFIT_RANGE:
      addOutcome(outcome, refusePartialAnswer(job, facts.partialAnswer));
      break;
    case ANSWER_UNASKED_304:
      addOutcome(outcome, stepEnd(progressResult(0)));
      break;
    case ANSWER_NOT_MODIFIED:
      addOutcome(outcome, stepEnd(NotModified, FOLLOW_DONE));
      break;
    default:
      addOutcome(outcome, openOutputFile(job));
      break;
  }
  return outcome;
}
