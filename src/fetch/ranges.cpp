// One entry over several connections: the plan of ranges, the extra connections on their own
// threads, the positioned writes into the one partial file and the recorder of the ranges done.
#include "fetch/ranges.h"

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "diag/log.h"
#include "diag/secret_mask.h"
#include "fetch/body.h"
#include "fetch/lanes.h"
#include "fetch/request.h"
#include "fetch/response_head.h"
#include "fetch/resume.h"
#include "fetch/worker.h"
#include "net/status_line.h"
#include "net/timed_io.h"
#include "net/tls_resume.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/stream_lock.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"

namespace {

constexpr int64_t kBlockAlign = 65536;

enum RangesState : int {
  RANGES_GO,            // every connection goes on
  RANGES_STOPPED,       // the attempt is ending: the extra connections stop where they are
  RANGES_FALLBACK,      // an extra range was refused: the entry goes on over one connection
  RANGES_OTHER_ENTITY,  // another entity answered: the download starts over
};

enum PieceState : int {
  PIECE_OPEN,   // nobody fetches it
  PIECE_TAKEN,  // a connection fetches it
  PIECE_DONE,
};

struct Piece {
  int64_t start = 0;
  std::atomic<int64_t> end{0};
  std::atomic<int64_t> done{0};  // bytes from start written to the file
  int state = PIECE_OPEN;        // under the guard
};

}  // namespace

struct RangeRun {
  std::mutex guard;
  std::condition_variable changed;
  Piece pieces[kMaxRecordRanges];
  uint32_t count = 0;
  int mainPiece = -1;         // the range of the attempt's own connection; -1 when none
  int64_t mainBodyStart = 0;  // where its body began
  int64_t length = 0;
  std::atomic<int> state{RANGES_GO};
  std::atomic<int> mainStreaming{0};  // the attempt's own body is being received
  std::atomic<int> lifted{0};         // after a fallback its range runs to the end
  std::atomic<int> readersActive{0};
  std::vector<std::thread> readers;
  std::thread recorder;
  int recorderStop = 0;  // under the guard
  int entryIndex = -1;
  LaneShare* share = nullptr;  // the workers' connection limit the extra connections count against
  uint32_t extraTaken = 0;     // extra connections counted against it, given back at the end

  // What the extra connections need of the attempt, fixed while they run.
  const FetchJob* job = nullptr;
  FILE* file = nullptr;
  Peer target{};
  Peer proxy{};
  int hasProxy = 0;
  void* tlsContext = nullptr;
  PartialRecord base{};  // the record without its ranges
  char recordPath[kPathSize + 8] = "";
  char tag[kEtagSize] = "";  // the entity's strong tag, "" when none
  SystemTime date{};         // its Last-Modified, year 0 = none
};

namespace {

std::mutex registryGuard;
std::vector<RangeRun*> activeRuns;

void registerRun(RangeRun* run) {
  std::lock_guard<std::mutex> hold(registryGuard);
  activeRuns.push_back(run);
}

void unregisterRun(RangeRun* run) {
  std::lock_guard<std::mutex> hold(registryGuard);
  for (size_t i = 0; i < activeRuns.size(); ++i)
    if (activeRuns[i] == run) {
      activeRuns.erase(activeRuns.begin() + long(i));
      break;
    }
}

int64_t pieceLength(const Piece& p) { return p.end.load() - p.start; }

// Bytes of piece i that count as done: within its range, and after a fallback that let the
// attempt's connection run to the end, none of the pieces behind its own.
int64_t countedDone(const RangeRun& run, uint32_t i) {
  if (run.lifted.load() && run.mainPiece >= 0 && int(i) > run.mainPiece) return 0;
  const Piece& p = run.pieces[i];
  const int64_t done = p.done.load();
  const int64_t length = pieceLength(p);
  return done < length ? done : length;
}

int64_t bytesDone(const RangeRun& run) {
  int64_t sum = 0;
  for (uint32_t i = 0; i < run.count; ++i) sum += countedDone(run, i);
  return sum;
}

bool allDone(const RangeRun& run) {
  for (uint32_t i = 0; i < run.count; ++i) {
    if (run.lifted.load() && run.mainPiece >= 0 && int(i) > run.mainPiece) break;
    if (countedDone(run, i) < pieceLength(run.pieces[i])) return false;
  }
  return true;
}

// The record as the ranges stand: only bytes whose writes have returned are in it.
// After a fallback the attempt's range runs to the end of the entity, and covers the rest.
void composeRanges(const RangeRun& run, PartialRecord& record) {
  record.rangeCount = 0;
  for (uint32_t i = 0; i < run.count; ++i) {
    if (run.lifted.load() && run.mainPiece >= 0 && int(i) > run.mainPiece) break;
    RecordRange& r = record.ranges[record.rangeCount++];
    r.start = run.pieces[i].start;
    r.end = run.lifted.load() && int(i) == run.mainPiece ? run.length : run.pieces[i].end.load();
    r.done = countedDone(run, i);
  }
}

void composeRecord(const RangeRun& run, PartialRecord& record) {
  record = run.base;
  composeRanges(run, record);
}

// Brings the record up to date: the bytes are made durable first, then the record names them.
// The record's first save swept the folder of stale new files; the many saves after it do not.
int saveRanges(RangeRun& run) {
  PartialRecord record;
  composeRecord(run, record);
  syncOpenFile(run.file);
  return savePartialRecord(run.recordPath, record, 0) == ETAG_FILE_OK;
}

// Brings the record up to date every kRangeRecordIntervalMs while bytes come. Where the disk
// makes a save slow (bytes arriving faster than it writes them), the saves are spaced ten times
// as far apart as the last one took, at most a second, so that they never cost the download
// more than a tenth of the disk's time.
// With several entries at once, the lines a thread of the run logs carry its entry's number,
// as the worker's lines of that entry do.
void numberEntryLines(const RangeRun& run) {
  if (parallelCount(fetchOptions) > 1) setLogEntryNumber(run.entryIndex + 1);
}

void recorderLoop(RangeRun* run) {
  numberEntryLines(*run);
  int64_t recorded = bytesDone(*run);
  uint64_t interval = kRangeRecordIntervalMs;
  uint64_t lastSave = tickMs();
  std::unique_lock<std::mutex> hold(run->guard);
  while (!run->recorderStop) {
    run->changed.wait_for(hold, std::chrono::milliseconds(kRangeRecordIntervalMs));
    if (run->recorderStop) break;
    const int64_t now = bytesDone(*run);
    if (now == recorded || tickMs() - lastSave < interval) continue;
    hold.unlock();
    const uint64_t start = tickMs();
    saveRanges(*run);
    lastSave = tickMs();
    const uint64_t spaced = (lastSave - start) * 10;
    interval = spaced < kRangeRecordIntervalMs ? kRangeRecordIntervalMs : spaced > 1000 ? 1000 : spaced;
    recorded = now;
    hold.lock();
  }
}

// Sets the run's state from GO to state; 1 for the one caller that did (it logs the reason).
int stopRanges(RangeRun& run, int state) {
  int expected = RANGES_GO;
  if (!run.state.compare_exchange_strong(expected, state)) return 0;
  // A refusal while the attempt's own body still streams lets that body run to the end: the
  // one connection then fetches the rest.
  if (state == RANGES_FALLBACK && run.mainStreaming.load() && run.mainPiece >= 0) {
    run.lifted = 1;
    run.pieces[run.mainPiece].end = run.length;
  }
  run.changed.notify_all();
  return 1;
}

void logRefused(RangeRun& run, int64_t first, int64_t last, int answer, const char* why) {
  const char* uri = run.base.uri;
  if (answer == RANGE_OTHER_ENTITY)
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
             "Range %" PRId64 "-%" PRId64
             " of %s: %s; another entity answered, so the download starts over on one "
             "connection.",
             first, last, uri, why);
  else
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
             "Range %" PRId64 "-%" PRId64 " of %s: %s; the extra connections stop and the download goes on over one.",
             first, last, uri, why);
}

void refuse(RangeRun& run, int64_t first, int64_t last, int answer, const char* why) {
  if (stopRanges(run, answer == RANGE_OTHER_ENTITY ? RANGES_OTHER_ENTITY : RANGES_FALLBACK))
    logRefused(run, first, last, answer, why);
}

bool sameDate(const SystemTime& a, const SystemTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// The validator date of a request from a Last-Modified (with its day of the week).
void validatorDate(const SystemTime& date, SystemTime& out) {
  FileTime time;
  std::memset(&out, 0, sizeof out);
  if (date.year == 0 || !systemTimeToFileTime(date, time) || !fileTimeToSystemTime(time, out))
    std::memset(&out, 0, sizeof out);
}

// Takes an open piece for a connection. -1 when none is left or the ranges stop.
int takePiece(RangeRun& run) {
  std::lock_guard<std::mutex> hold(run.guard);
  if (run.state.load() != RANGES_GO) return -1;
  for (uint32_t i = 0; i < run.count; ++i)
    if (run.pieces[i].state == PIECE_OPEN) {
      run.pieces[i].state = PIECE_TAKEN;
      return int(i);
    }
  return -1;
}

void putPiece(RangeRun& run, int i) {
  std::lock_guard<std::mutex> hold(run.guard);
  Piece& p = run.pieces[i];
  p.state = p.done.load() >= pieceLength(p) ? PIECE_DONE : PIECE_OPEN;
  run.changed.notify_all();
}

// What a connection that fetches ranges has of its own.
struct RangeReader {
  std::unique_ptr<FetchJob> job;
  Connection conn;
  int onWorker;     // the worker's thread: it shows the progress
  FetchJob* shown;  // the attempt's job, whose progress is shown (on the worker only)
};

void startReader(RangeRun& run, RangeReader& reader, int onWorker, FetchJob* shown) {
  reader.job = std::make_unique<FetchJob>();
  FetchJob& j = *reader.job;
  const FetchJob& from = *run.job;
  j.ask = from.ask;
  j.tally = from.tally;
  j.tally.keepConnection = 1;  // one range after another may ride on one connection
  j.attempt = AttemptFinds{};
  j.attempt.target = from.attempt.target;
  j.attempt.crossHost = from.attempt.crossHost;
  copyText(j.attempt.localPath, from.attempt.localPath);
  j.partial = PartialState{};
  j.partial.noLocalState = 0;
  j.partial.resuming = 1;
  copyText(j.partial.storedTag, run.tag);
  validatorDate(run.date, j.partial.localTime);
  resetConnection(reader.conn);
  // The run's TLS context is shared; each connection has its own session.
  reader.conn.ctx = run.tlsContext;
  reader.conn.tlsPrepared = 1;
  reader.onWorker = onWorker;
  reader.shown = shown;
}

void stopReader(RangeReader& reader) {
  endAttempt(reader.conn, reader.job->attempt.target.host, 0);
  releaseSavedSessions(reader.conn.sessions);
}

// The answer head of a range request, read into the reader's request buffer. 1 with the facts
// and headLength, used; 0 when it did not come (the connection failed or the run stopped).
int readRangeHead(FetchJob& j, Connection& conn, RangeAnswerFacts& facts, uint32_t& headLength) {
  AttemptFinds& a = j.attempt;
  beginReceive(conn, a.used);
  int32_t result = None;
  size_t end = 0;
  for (;;) {
    const size_t interim = interimHeadsLength(j.requestBuffer, a.used);
    if (interim > 0) {
      std::memmove(j.requestBuffer, j.requestBuffer + interim, a.used - interim);
      a.used -= uint32_t(interim);
      j.requestBuffer[a.used] = '\0';
      continue;
    }
    end = findHeadEnd(j.requestBuffer, a.used);
    if (end > 0) break;
    if (receiveSome(conn, j.requestBuffer, a.used, a.target.host, a.target.path, 0, result) <= 0) return 0;
  }
  headLength = uint32_t(end);
  const char saved = j.requestBuffer[end - 2];
  j.requestBuffer[end - 2] = '\0';
  const char* head = j.requestBuffer;
  uint32_t http10 = 0;
  int32_t status = 0;
  facts.status = parseStatusLine(head, status, http10) == STATUS_LINE_OK ? status : 0;
  int64_t contentLength = -1;
  if (!readContentLength(head, contentLength)) facts.status = 0;
  a.contentLength = contentLength;
  facts.first = facts.last = facts.total = -1;
  if (const char* value = findHeader(head, "Content-Range:")) {
    ContentRange range;
    parseContentRange(value, range);
    facts.first = range.first;
    facts.last = range.last;
    facts.total = range.total;
  }
  a.currentTag[0] = '\0';
  if (const char* value = findHeader(head, "ETag:")) {
    const char* tag = nullptr;
    size_t length = 0;
    uint32_t weak = 0;
    if (findEtag(value, tag, length, weak) && length < kEtagSize)
      copyTextN(a.currentTag, sizeof a.currentTag, tag, length);
  }
  std::memset(&facts.date, 0, sizeof facts.date);
  if (const char* value = findHeader(head, "Last-Modified:")) parseHttpDate(value, facts.date);
  facts.chunked = 0;
  if (const char* value = findHeader(head, "Transfer-Encoding:")) facts.chunked = isChunkedCoding(value);
  if (const char* value = findHeader(head, "Connection:"))
    if (hasConnectionClose(value)) j.tally.keepConnection = 0;
  j.requestBuffer[end - 2] = saved;
  facts.tag = a.currentTag;
  return 1;
}

// Why an answer is refused, for the log.
void refusalText(const RangeAnswerFacts& f, int answer, char* out, size_t outSize) {
  if (answer == RANGE_OTHER_ENTITY) {
    if (f.tag[0] && f.entityTag[0] && std::strcmp(f.tag, f.entityTag) != 0)
      formatText(out, outSize, "entity tag %s, not %s", f.tag, f.entityTag);
    else if (f.status == 206 && f.total >= 0 && f.total != f.length)
      formatText(out, outSize, "entity length %" PRId64 ", not %" PRId64, f.total, f.length);
    else
      formatText(out, outSize, "another Last-Modified");
  } else if (f.status == 206) {
    formatText(out, outSize, "Content-Range %" PRId64 "-%" PRId64 " answered", f.first, f.last);
  } else {
    formatText(out, outSize, "response code %d", int(f.status));
  }
}

int fetchPiece(RangeRun& run, RangeReader& reader, int i);

// A kept connection that the server had closed while idle: the piece is asked again over a
// new one (which is never stale).
int askAgain(RangeRun& run, RangeReader& reader, int i) {
  endAttempt(reader.conn, reader.job->attempt.target.host, 0);
  return fetchPiece(run, reader, i);
}

// Fetches piece i over the reader's connection, opening it (or riding on the one kept from
// the last piece). 1 when the piece is done; 0 when the reader is to stop (the piece is then
// open again for another connection unless the ranges stop).
int fetchPiece(RangeRun& run, RangeReader& reader, int i) {
  FetchJob& j = *reader.job;
  Connection& conn = reader.conn;
  Piece& piece = run.pieces[i];
  const int64_t first = piece.start + piece.done.load();
  const int64_t last = piece.end.load() - 1;
  if (first > last) return 1;
  int32_t result = None;
  if (!open(conn, run.target, run.hasProxy ? &run.proxy : nullptr, result)) {
    if (!reader.onWorker && !runState.stopRequested.load()) refuse(run, first, last, RANGE_REFUSED, "connect failed");
    return 0;
  }
  j.attempt.used = 0;
  j.partial.partialSize = first;
  j.partial.rangeLast = last;
  const int length = composeRequest(j, conn, run.hasProxy);
  if (length < 0 ||
      !sendAll(conn, j.attempt.target.host, j.requestBuffer, j.attempt.bodyFile, 0, result, maskSecrets)) {
    if (conn.stale) return askAgain(run, reader, i);
    if (!reader.onWorker && !runState.stopRequested.load()) refuse(run, first, last, RANGE_REFUSED, "request failed");
    return 0;
  }
  RangeAnswerFacts facts{};
  uint32_t headLength = 0;
  if (!readRangeHead(j, conn, facts, headLength)) {
    if (conn.stale) return askAgain(run, reader, i);
    if (!reader.onWorker && !runState.stopRequested.load()) refuse(run, first, last, RANGE_REFUSED, "no answer");
    return 0;
  }
  facts.askedFirst = first;
  facts.askedLast = last;
  facts.length = run.length;
  facts.entityTag = run.tag;
  facts.entityDate = run.date;
  const int answer = judgeRangeAnswer(facts);
  if (answer != RANGE_FITS) {
    char why[2 * kEtagSize + 64];
    refusalText(facts, answer, why, sizeof why);
    refuse(run, first, last, answer, why);
    conn.broken = 1;
    return 0;
  }
  // The body, written where it belongs as it comes.
  int64_t position = first;
  const char* data = j.requestBuffer + headLength;
  size_t size = j.attempt.used - headLength;
  for (;;) {
    // A fallback, another entity or the end of the attempt stops the range where it is.
    if (run.state.load() != RANGES_GO) break;
    const int64_t end = piece.end.load();
    if (int64_t(size) > end - position) {
      size = size_t(end > position ? end - position : 0);
      conn.broken = 1;  // what follows is not read: the connection carries nothing else
    }
    if (size > 0) {
      if (!writeStreamAt(run.file, uint64_t(position), data, size)) {
        writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fwrite() to %s failed !", j.attempt.localPath);
        conn.broken = 1;
        return 0;
      }
      position += int64_t(size);
      piece.done.store(position - piece.start);
      if (reader.onWorker) reportProgress(*reader.shown);
    }
    if (position >= end) return 1;
    j.attempt.used = 0;
    const uint32_t capacity = uint32_t(sizeof j.outBuffer - 1);
    const int32_t n = receiveInto(conn, j.outBuffer, capacity, j.attempt.used, j.attempt.target.host,
                                  j.attempt.target.path, 1, result);
    if (n <= 0) {
      conn.broken = 1;
      return 0;
    }
    data = j.outBuffer;
    size = size_t(n);
  }
  conn.broken = 1;
  return 0;
}

// Fetches open pieces one after another until none is left, the ranges stop or one fails.
void readPieces(RangeRun& run, RangeReader& reader) {
  for (;;) {
    const int i = takePiece(run);
    if (i < 0) break;
    const int done = fetchPiece(run, reader, i);
    putPiece(run, i);
    if (!done) break;
    endAttempt(reader.conn, reader.job->attempt.target.host, reader.job->tally.keepConnection);
  }
}

void readerThread(RangeRun* run) {
  numberEntryLines(*run);
  RangeReader reader;
  startReader(*run, reader, 0, nullptr);
  readPieces(*run, reader);
  stopReader(reader);
  std::lock_guard<std::mutex> hold(run->guard);
  --run->readersActive;
  run->changed.notify_all();
}

// Ends every thread of the run: the extra connections first, then the recorder.
void joinThreads(RangeRun& run) {
  int expected = RANGES_GO;
  run.state.compare_exchange_strong(expected, RANGES_STOPPED);
  {
    std::lock_guard<std::mutex> hold(run.guard);
    run.changed.notify_all();
  }
  for (std::thread& t : run.readers)
    if (t.joinable()) t.join();
  run.readers.clear();
  for (; run.extraTaken > 0; --run.extraTaken) giveBackConnection(*run.share);
  {
    std::lock_guard<std::mutex> hold(run.guard);
    run.recorderStop = 1;
    run.changed.notify_all();
  }
  if (run.recorder.joinable()) run.recorder.join();
}

void freeRun(FetchJob& job) {
  RangeRun* run = job.partial.ranges;
  if (!run) return;
  joinThreads(*run);
  unregisterRun(run);
  delete run;
  job.partial.ranges = nullptr;
}

bool hasAcceptRangesBytes(const char* head) {
  const char* value = findHeader(head, "Accept-Ranges:");
  if (!value) return false;
  const char* end = headerValueEnd(value);
  for (const char* p = value; p + 5 <= end; ++p)
    if (compareNoCaseN(p, "bytes", 5) == 0) return true;
  return false;
}

// Fills what the extra connections need from the attempt; the record base from the answer.
void fillRun(RangeRun& run, FetchJob& job, Connection& conn, const Peer* proxy) {
  const AttemptFinds& a = job.attempt;
  run.job = &job;
  run.file = job.partial.partialFile;
  run.target = Peer{a.target.scheme, a.target.host, a.target.port, int(a.target.portDefaulted)};
  if (proxy) {
    run.proxy = *proxy;
    run.hasProxy = 1;
  }
  run.tlsContext = conn.ctx;
  run.entryIndex = job.ask.index;
  formatText(run.recordPath, sizeof run.recordPath, "%s.ETag", a.localPath);
  std::memset(&run.base, 0, sizeof run.base);
  recordUri(a.target, run.base.uri, sizeof run.base.uri);
  // A 206 that names no tag or date of its own answers for the recorded ones.
  const char* tag = a.currentTag[0] ? a.currentTag : job.partial.storedTag;
  uint32_t weak = 0;
  if (tag[0] && isWellFormedEtag(tag, std::strlen(tag), weak)) {
    copyText(run.base.tag, tag);
    run.base.ignored = job.partial.tagIgnored;
    if (!weak && !job.partial.tagIgnored) copyText(run.tag, tag);
  }
  run.base.modified = a.lastModified.year ? a.lastModified : job.partial.localTime;
  run.base.modified.dayOfWeek = 0;
  run.base.modified.milliseconds = 0;
  run.date = run.base.modified;
  run.base.length = run.length;
}

// How many of wanted extra connections the run may open: with several workers each counts
// against their limit of connections in all (a parked connection is closed to make room).
uint32_t takeExtras(RangeRun& run, LaneShare* share, uint32_t wanted) {
  if (!share) return wanted;
  run.share = share;
  while (run.extraTaken < wanted) {
    Connection toClose;
    resetConnection(toClose);
    if (!takeExtraConnection(*share, toClose)) break;
    ++run.extraTaken;
    if (toClose.sock == kInvalidSocket) continue;
    dropIfOtherHost(toClose, "");
    endSharedConnection(toClose);
  }
  return run.extraTaken;
}

// Starts the recorder and the extra connections (count of them).
void startThreads(RangeRun& run, uint32_t count) {
  registerRun(&run);
  run.recorder = std::thread(recorderLoop, &run);
  for (uint32_t k = 0; k < count; ++k) {
    ++run.readersActive;
    try {
      run.readers.emplace_back(readerThread, &run);
    } catch (...) {
      --run.readersActive;
      break;
    }
  }
}

// Cuts the partial back to the bytes done from its start and gives it an ordinary record, so
// that the next attempt continues it as any partial. 1 when done.
int collapseToPrefix(FetchJob& job, RangeRun& run) {
  int64_t prefix = 0;
  for (uint32_t i = 0; i < run.count; ++i) {
    if (run.pieces[i].start != prefix) break;
    prefix += countedDone(run, i);
    if (countedDone(run, i) < pieceLength(run.pieces[i])) break;
  }
  PartialRecord record = run.base;
  record.rangeCount = 0;
  // Cut through the held stream, whose lock stays; the old record claims nothing beyond it.
  if (!cutStreamTo(run.file, uint64_t(prefix)) || !syncOpenFile(run.file)) return 0;
  if (savePartialRecord(run.recordPath, record) != ETAG_FILE_OK) return 0;
  job.partial.partialSize = prefix;
  return 1;
}

}  // namespace

uint32_t judgeSplit(const SplitFacts& f) {
  if (f.connections < 2 || f.oneConnection || f.status != 200 || f.post || f.http10 || f.chunked) return 1;
  if (f.contentLength < kMinSplitLength || !f.acceptRanges || (!f.strongTag && !f.hasDate)) return 1;
  return f.connections > kMaxConnections ? kMaxConnections : f.connections;
}

void planRanges(int64_t length, uint32_t count, RecordRange* out) {
  int64_t start = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int64_t end = i + 1 == count ? length : length / count * (i + 1) / kBlockAlign * kBlockAlign;
    if (end <= start) end = start + 1;
    out[i] = RecordRange{start, end, 0};
    start = end;
  }
}

int judgeRangeAnswer(const RangeAnswerFacts& f) {
  const bool otherTag = f.tag[0] && f.entityTag[0] && std::strcmp(f.tag, f.entityTag) != 0;
  const bool otherDate = f.date.year && f.entityDate.year && !sameDate(f.date, f.entityDate);
  if (f.status == 200) return otherTag || otherDate ? RANGE_OTHER_ENTITY : RANGE_REFUSED;
  if (f.status != 206) return RANGE_REFUSED;
  if (otherTag || otherDate || (f.total >= 0 && f.total != f.length)) return RANGE_OTHER_ENTITY;
  if (f.chunked || f.first != f.askedFirst || f.last != f.askedLast) return RANGE_REFUSED;
  return RANGE_FITS;
}

uint32_t connectionsAllowed(uint32_t wanted) {
  // With several workers the extra connections are also counted against their limit of
  // connections in all, when they are opened (takeExtras).
  return wanted > kMaxConnections ? kMaxConnections : wanted;
}

int takeRecordedRanges(FetchJob& job, const PartialRecord& record, int64_t fileSize) {
  PartialState& p = job.partial;
  for (uint32_t i = 0; i < record.rangeCount; ++i)
    if (record.ranges[i].done > 0 && record.ranges[i].start + record.ranges[i].done > fileSize) return 0;
  auto run = std::make_unique<RangeRun>();
  run->count = record.rangeCount;
  run->length = record.length;
  for (uint32_t i = 0; i < record.rangeCount; ++i) {
    Piece& piece = run->pieces[i];
    piece.start = record.ranges[i].start;
    piece.end = record.ranges[i].end;
    piece.done = record.ranges[i].done;
    piece.state = record.ranges[i].done >= record.ranges[i].end - record.ranges[i].start ? PIECE_DONE : PIECE_OPEN;
    if (piece.state == PIECE_OPEN && run->mainPiece < 0) run->mainPiece = int(i);
  }
  // Bytes between the ranges are no range's: a record whose ranges leave a gap is not ours.
  int64_t covered = 0;
  for (uint32_t i = 0; i < record.rangeCount; ++i) {
    if (record.ranges[i].start != covered) return 0;
    covered = record.ranges[i].end;
  }
  if (covered != record.length) return 0;
  if (run->mainPiece < 0) {
    // Every range is done: the server's 416 says the partial is the whole entity.
    p.partialSize = p.resumeOffset = record.length;
    return 1;
  }
  Piece& main = run->pieces[run->mainPiece];
  main.state = PIECE_TAKEN;
  p.partialSize = p.resumeOffset = main.start + main.done.load();
  run->mainBodyStart = p.partialSize;
  p.ranges = run.release();
  return 1;
}

StepOutcome beginRanges(FetchJob& job, Connection& conn, const Peer* proxy) {
  AttemptFinds& a = job.attempt;
  PartialState& p = job.partial;
  if (a.outIsErr || !a.outFile) return StepOutcome{};
  if (p.ranges) {
    // The recorded ranges go on only with a 206 that continues the attempt's own range; a 200
    // replaces the partial whole, over this one connection.
    if (a.httpStatus != 206 || a.chunked) {
      freeRun(job);
      job.tally.oneConnection = 1;
      return StepOutcome{};
    }
    RangeRun& run = *p.ranges;
    fillRun(run, job, conn, proxy);
    // What a killed run's record saves left behind goes now; the saves to come do not look.
    removeStaleTempFiles(run.recordPath);
    run.mainStreaming = 1;
    p.recordSeen = 1;
    uint32_t open = 0;
    for (uint32_t i = 0; i < run.count; ++i) open += run.pieces[i].state == PIECE_OPEN;
    const uint32_t connections = connectionsAllowed(fetchOptions.connections);
    const uint32_t wanted = connections > 1 && !job.tally.oneConnection ? connections - 1 : 0;
    const uint32_t extra = takeExtras(run, job.ask.share, wanted < open ? wanted : open);
    writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Continue %s in %u ranges from %" PRId64 " over %u connections.",
             p.partialPath, run.count, p.partialSize, 1 + extra);
    startThreads(run, extra);
    return StepOutcome{};
  }
  const char* head = job.requestBuffer;  // the head is still in the buffer, cut after its last line
  SplitFacts facts{};
  facts.connections = connectionsAllowed(fetchOptions.connections);
  facts.oneConnection = int(job.tally.oneConnection);
  facts.status = a.httpStatus;
  facts.post = isPostAttempt(job);
  facts.http10 = fetchOptions.useHttp10 || a.responseIsHttp10;
  facts.chunked = int(a.chunked);
  facts.contentLength = a.contentLength;
  uint32_t weak = 0;
  facts.strongTag = a.currentTag[0] && isWellFormedEtag(a.currentTag, std::strlen(a.currentTag), weak) && !weak;
  facts.hasDate = a.lastModified.year > 0;
  facts.acceptRanges = hasAcceptRangesBytes(head);
  const uint32_t count = judgeSplit(facts);
  if (count < 2) return StepOutcome{};
  auto run = std::make_unique<RangeRun>();
  run->length = a.contentLength;
  run->count = count;
  RecordRange plan[kMaxConnections];
  planRanges(run->length, count, plan);
  for (uint32_t i = 0; i < count; ++i) {
    run->pieces[i].start = plan[i].start;
    run->pieces[i].end = plan[i].end;
  }
  run->mainPiece = 0;
  run->pieces[0].state = PIECE_TAKEN;
  run->mainBodyStart = 0;
  fillRun(*run, job, conn, proxy);
  // The record with the ranges is on the disk before their first bytes.
  PartialRecord record;
  composeRecord(*run, record);
  if (savePartialRecord(run->recordPath, record) != ETAG_FILE_OK) return StepOutcome{};
  p.recordPending = 0;
  p.recordSeen = 1;
  run->mainStreaming = 1;
  const uint32_t extra = takeExtras(*run, job.ask.share, count - 1);
  writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Fetch %s in %u ranges over %u connections.", p.partialPath, count,
           1 + extra);
  p.ranges = run.release();
  startThreads(*p.ranges, extra);
  return StepOutcome{};
}

int64_t rangeBodyLimit(const FetchJob& job) {
  const RangeRun* run = job.partial.ranges;
  if (!run || run->mainPiece < 0) return -1;
  if (run->state.load() == RANGES_OTHER_ENTITY) return 0;
  return run->pieces[run->mainPiece].end.load() - run->mainBodyStart;
}

int writeMainRange(FetchJob& job, const char* data, size_t size) {
  RangeRun& run = *job.partial.ranges;
  Piece& piece = run.pieces[run.mainPiece];
  const int64_t position = piece.start + piece.done.load();
  if (!writeStreamAt(run.file, uint64_t(position), data, size)) return 0;
  piece.done.store(position + int64_t(size) - piece.start);
  return 1;
}

StepOutcome settleRanges(FetchJob& job, Connection& conn) {
  RangeRun* runPointer = job.partial.ranges;
  if (!runPointer) return StepOutcome{};
  RangeRun& run = *runPointer;
  AttemptFinds& a = job.attempt;
  PartialState& p = job.partial;
  StepOutcome outcome{};
  const int64_t length = run.length;
  // Ranges taken up from the record whose answer never came: the record stays as it is.
  if (!run.file) {
    freeRun(job);
    return outcome;
  }
  if (conn.sock != kInvalidSocket) endAttempt(conn, a.target.host, 0);
  {
    const int flushed = writeBuffered(job);
    run.mainStreaming = 0;
    if (run.mainPiece >= 0) putPiece(run, run.mainPiece);
    if (!flushed) {
      writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API fwrite() to %s failed !", a.localPath);
      a.transferFailed = 1;
      outcome = StepOutcome{.goOn = 0, .follow = FOLLOW_NONE, .result = SaveFailed, .close = 1};
    }
  }
  // The ranges nobody fetches go over a connection of the worker's own, one after another,
  // while the extra connections finish theirs; the progress is shown meanwhile.
  const bool goOn = !a.transferFailed && outcome.result == None;
  std::unique_ptr<RangeReader> own;
  while (goOn && run.state.load() == RANGES_GO && !runState.stopRequested.load() && !allDone(run)) {
    if (!own) {
      own = std::make_unique<RangeReader>();
      startReader(run, *own, 1, &job);
    }
    const int i = takePiece(run);
    if (i >= 0) {
      const int done = fetchPiece(run, *own, i);
      putPiece(run, i);
      if (!done) break;
      endAttempt(own->conn, own->job->attempt.target.host, own->job->tally.keepConnection);
      continue;
    }
    std::unique_lock<std::mutex> hold(run.guard);
    if (run.readersActive == 0) break;
    run.changed.wait_for(hold, std::chrono::milliseconds(100));
    hold.unlock();
    reportProgress(job);
  }
  if (own) stopReader(*own);
  joinThreads(run);
  const int state = run.state.load();
  if (state == RANGES_OTHER_ENTITY) {
    // Nothing of the partial is kept: the next attempt fetches the entity whole, over one connection.
    job.tally.oneConnection = 1;
    if (truncateStream(p.partialFile)) p.dropPartial = 1;
    if (fileExists(run.recordPath)) deleteFile(run.recordPath);
    p.recordSeen = 0;
    a.outFile = nullptr;
    freeRun(job);
    return StepOutcome{.goOn = 0, .follow = FOLLOW_WHOLE, .result = OtherError, .close = 1};
  }
  const bool whole = allDone(run);
  if (whole) {
    p.partialSize = length;
    a.entityLength = length;
    freeRun(job);
    return outcome;
  }
  if (state == RANGES_FALLBACK && !run.lifted.load()) {
    // The one connection goes on from the first byte not done, as for any partial.
    job.tally.oneConnection = 1;
    if (collapseToPrefix(job, run)) {
      freeRun(job);
      a.entityLength = length;
      if (outcome.result == None) outcome = StepOutcome{.goOn = 0, .follow = FOLLOW_FREE, .close = 1};
      return outcome;
    }
  }
  if (state == RANGES_FALLBACK) job.tally.oneConnection = 1;
  // Cut short: the record says which bytes are there, for a resume.
  saveRanges(run);
  p.partialSize = bytesDone(run);
  a.entityLength = length;
  freeRun(job);
  return outcome;
}

void endRanges(FetchJob& job) { freeRun(job); }

int64_t rangeBytesDone(const FetchJob& job) {
  const RangeRun* run = job.partial.ranges;
  return run ? bytesDone(*run) : -1;
}

int64_t entryRangeBytesDone(int index) {
  std::lock_guard<std::mutex> hold(registryGuard);
  for (const RangeRun* run : activeRuns)
    if (run->entryIndex == index) return bytesDone(*run);
  return -1;
}

void addRecordedRanges(const FetchJob& job, PartialRecord& record) {
  const RangeRun* run = job.partial.ranges;
  if (!run || record.length != run->length) return;
  composeRanges(*run, record);
}
