// One entry over several connections: the plan of byte ranges for a large entity, the extra
// connections that fetch them (each with its own Connection on its own thread), the writes at
// their offsets into the entry's one partial file, and the record of the ranges done, which a
// recorder thread keeps on the disk while they run. The attempt's own connection fetches the
// first range; the worker calls in at four places: after the response head (beginRanges),
// for each block of the body (rangeBodyLimit, writeMainRange), after the body (settleRanges)
// and at the attempt's end (endRanges).
#pragma once
#include <cstddef>
#include <cstdint>
#include "fetch/etag_file.h"
#include "fetch/fetch_job.h"
#include "fetch/outcome.h"
#include "net/connection.h"

constexpr uint32_t kMaxConnections = 16;              // /conn:16 at most
constexpr int64_t kMinSplitLength = 4 * 1024 * 1024;  // smaller entities are not split
// How often the recorder brings the record up to date while ranges are fetched.
constexpr uint32_t kRangeRecordIntervalMs = 50;

// What a first answer offers for a split, for judgeSplit.
struct SplitFacts {
  uint32_t connections;   // /conn: (0 or 1: one connection)
  int oneConnection;      // an earlier split of the entry fell back
  int32_t status;         // 200 is the one answer split
  int post;               // a POST is never split
  int http10;             // asked or answered in HTTP/1.0
  int chunked;            // no length to split
  int64_t contentLength;  // -1 = none
  int strongTag;          // a strong entity tag, which If-Range can carry
  int hasDate;            // a Last-Modified date
  int acceptRanges;       // Accept-Ranges: bytes
};
// The number of ranges to fetch the answer's body in; 1 = no split:
//   connections 4, 200, strong tag, 8 MiB, Accept-Ranges: bytes      -> 4
//   the same with only a date                                         -> 4
//   neither tag nor date, a weak tag alone, under 4 MiB, no Accept-Ranges, chunked,
//   HTTP/1.0, a POST, a status other than 200, an earlier fallback    -> 1
uint32_t judgeSplit(const SplitFacts& facts);

// Divides [0, length) into count ranges of nearly equal size, in order, each a whole number of
// 64 KiB blocks but the last: 8 MiB in 4 -> [0,2M) [2M,4M) [4M,6M) [6M,8M).
void planRanges(int64_t length, uint32_t count, RecordRange* out);

// What an extra connection's answer says, for judgeRangeAnswer.
struct RangeAnswerFacts {
  int32_t status;
  int chunked;
  int64_t first, last, total;     // its Content-Range; -1 each when none
  int64_t askedFirst, askedLast;  // the range asked for
  int64_t length;                 // the entity's length
  const char* tag;                // the answer's entity tag, "" when none
  const char* entityTag;          // the entity's, "" when none
  SystemTime date, entityDate;    // Last-Modified of the answer and of the entity; year 0 = none
};
enum RangeAnswer : int {
  RANGE_FITS,          // the asked range of the same entity: its body is written
  RANGE_REFUSED,       // not the range asked for (a 200 of the same entity, another offset, an
                       // error status): the extra connections stop, the entry goes on over one
  RANGE_OTHER_ENTITY,  // another entity (tag, date or length differ): the download starts over
};
// 206 bytes askedFirst-askedLast/length with the entity's tag and date      -> FITS
// 200 or 206 whose tag or date differs from the entity's, a 206 of another
// total                                                                   -> OTHER_ENTITY
// 200 of the same entity, a 206 from another offset or to another end, chunked,
// any other status                                                        -> REFUSED
int judgeRangeAnswer(const RangeAnswerFacts& facts);

// Takes up the ranges of a record (rangeCount > 0) for an attempt that continues the partial
// file (fileSize bytes): the attempt's connection goes on with the first range not done
// (partialSize is where), the others are fetched by extra connections, or by the attempt's one
// after its range. With every range done partialSize is the whole length (the server's 416
// then completes it). Returns 0 when the record claims bytes the file does not hold: the
// partial is then not continued.
int takeRecordedRanges(FetchJob& job, const PartialRecord& record, int64_t fileSize);

// After the response head of the attempt, when its body goes into the partial file: splits a
// first answer that qualifies (judgeSplit) and starts the extra connections; continues the
// recorded ranges with a 206; drops them for a 200, which replaces the partial whole. The
// record with the ranges is on the disk before any of their bytes. Returns a neutral outcome.
StepOutcome beginRanges(FetchJob& job, Connection& conn, const Peer* proxy);

// The body bytes the attempt's connection may write in all (its range's end less where its
// body began; 0 once another entity was found); -1 when the attempt fetches no range.
int64_t rangeBodyLimit(const FetchJob& job);
// Writes a block of the attempt's own body at its place in its range. 1 when written.
int writeMainRange(FetchJob& job, const char* data, size_t size);

// After the attempt's body: fetches the ranges nobody fetches (one after another over a
// connection of its own), waits for the extra connections with the progress shown, and leaves
// the partial as the completion expects it: every range done (the lengths say complete), the
// record up to date for a resume, cut back to its first gap with an ordinary record after a
// fallback (the next attempt goes on as any resume, free), or emptied when another entity
// answered (the next attempt fetches it whole). The attempt's connection (conn), whose body
// was cut at its range's end, is closed first, so that its server stops sending. Returns what
// it adds to the attempt.
StepOutcome settleRanges(FetchJob& job, Connection& conn);

// Adds the ranges as they stand to a record of the partial (for a record written while the
// attempt holds ranges, such as a changed tag's mark).
void addRecordedRanges(const FetchJob& job, PartialRecord& record);

// The end of the attempt's ranges: stops and joins whatever still runs and frees them.
void endRanges(FetchJob& job);

// Bytes done of the whole while the attempt fetches ranges; -1 when it fetches none.
int64_t rangeBytesDone(const FetchJob& job);
// The same for the entry at index, for a front end's live figure: -1 when it is not being
// fetched in ranges.
int64_t entryRangeBytesDone(int index);

// The connections one entry may use at once: /conn:, which /parallel's connection limits cap.
uint32_t connectionsAllowed(uint32_t wanted);
