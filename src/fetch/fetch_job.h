// The fetch worker's working state for one list entry, split by how long each part lives:
// what the entry asks (fixed for the entry), the worker's tally across the entry's attempts,
// what one attempt has found and the local files it works on (both made new for every
// attempt), and the buffers. The run's Connection outlives entries and is the worker's.
// Lives on the worker thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "config/fetch_options.h"
#include "fetch/chunked.h"
#include "fetch/etag_file.h"
#include "fetch/finisher.h"
#include "fetch/uri_parts.h"
#include "net/timed_io.h"
#include "platform/clock.h"

// Body bytes are gathered into blocks of at least this size before they are written.
constexpr uint32_t kOutputBlockSize = 4 * 32768;
// The output buffer. A plain body is received straight into its free room, so that room is
// also the largest receive: large, since under Wine every receive costs a round trip to the
// Wine server (32 KiB receives made a download there five times slower than 1 MiB ones).
constexpr uint32_t kOutputBufferSize = 32 * 32768;
// Less than a block stays buffered between receives, so a receive always has room for more
// than a request buffer; a chunked piece (a request buffer at most) always fits.
static_assert(kOutputBufferSize > kOutputBlockSize + 2 * (kRequestBufferSize + 1), "the output buffer has room");

// What the entry asks, copied from the list when the worker takes it up.
struct LaneShare;

struct EntryAsk {
  int32_t index;               // the entry's index in the UriList
  char uriText[kUriSize + 1];  // copy of UriEntry.uri, split in place (one spare byte)
  char refererText[kUriSize];  // UriEntry.referer, made absolute when it was relative
  char saveFolder[kPathSize];  // UriEntry.saveFolder
  FileTime modifiedSince;      // UriEntry.modifiedSince; zero = no condition
  UriParts entryParts;         // parts of uriText
  LaneShare* share;            // what several workers share (their connection limit); null with one worker
};

// The worker's own account of an entry across its attempts: only the worker writes it, from
// the outcomes the steps return.
struct EntryTally {
  int32_t attemptsLeft;              // attempts still allowed, the current one included
  int keepConnection;                // the connection may stay open after the attempt
  int32_t redirects;                 // redirects followed for this entry
  int32_t retriesPaused;             // counted retries paused before so far (the doubling's step)
  char location[kUriSize];           // the absolute Location of the last redirect followed
  char previousLocation[kUriSize];   // the Location the current attempt was made for
  char entryPathCopy[kUriSize + 1];  // entryParts.path as split; each attempt starts from it
  uint32_t wholeRefetched;           // an unfit partial answer was dropped for a whole fetch
  uint32_t oneConnection;            // a split into ranges fell back: no other split for the entry
  int32_t result;                    // FetchResult of the latest attempt
  int32_t httpStatus;                // status of the last response head read; 0 until one is
};

// What one attempt has found: its target, local name, request, response head and body.
struct AttemptFinds {
  UriParts target;                // parts of the attempt (entryParts or the redirect)
  char targetText[kUriSize + 1];  // the redirect location split into target
  uint32_t crossHost;             // the target's scheme, host or port differs from the entry's

  // Local naming.
  char localPath[kPathSize];  // the local file of the entry
  uint32_t nameOffset;        // offset of the file-name part in localPath
  uint32_t titleRenamed;      // a cut-short page was renamed after its title: later attempts
                              // start from the path with localPath's name appended

  // Request.
  char* formData;          // the "??" of a POST path (the form data follows it); null when none
  FILE* bodyFile;          // the POST body file while it is being sent
  int64_t bodyFileLength;  // its length

  // Response head.
  int32_t httpStatus;          // status of the response head; 0 until one is read
  uint32_t responseIsHttp10;   // the status line was "HTTP/1.0 ..."
  SystemTime lastModified;     // Last-Modified (UTC); year 0 = none
  int64_t contentLength = -1;  // -1 = none
  int64_t entityLength = -1;   // the total of Content-Range; -1 = none
  int64_t rangeFirst = -1;     // the first byte of Content-Range; -1 = none
  char currentTag[kEtagSize];  // the entity tag of this response
  uint32_t chunked;            // Transfer-Encoding: chunked
  char location[kUriSize];     // the absolute Location of a redirect answer
  uint32_t retryAfterGiven;    // a 503 or 429 answer asked for the pause in retryAfterMs
  uint32_t retryAfterMs;       // its Retry-After, at most kRetryAfterLimitMs
  FILE* outFile;               // the output file: partialFile or the ".err" file
  uint32_t outIsErr;           // outFile is the ".err" file of a refused response
  uint32_t rangeComplete;      // a 416 answer said the partial file is the whole entity
  uint32_t headLength;         // bytes of the response head in requestBuffer
  uint32_t used;               // bytes in requestBuffer (head and unread body bytes)

  // Body.
  ChunkDecoder decoder;      // the chunked decoder (chunkState inside)
  int64_t bodyReceived;      // body bytes written from this response
  int32_t lastPercent = -1;  // the whole percentage last reported; -1 = none
  uint32_t bodyComplete;     // the body reached its declared end (or the peer's close without length)
  uint32_t transferFailed;   // the body could not be received or written completely
  int64_t excessBytes;       // bytes beyond the declared length, received but not written
  uint32_t outBuffered;      // bytes in outBuffer not yet written to outFile
};

struct RangeRun;  // fetch/ranges.h

// The local files of the attempt: the local copy, the partial file and its record, and the
// validators they give the request.
struct PartialState {
  uint32_t noLocalState = 1;        // 1: no validators
  uint32_t resuming;                // a partial file is continued
  char partialPath[kPathSize + 8];  // localPath + ".Get", where the body is written until it is complete
  FILE* partialFile;                // partialPath, open with its lock held while the attempt may write it
  uint32_t dropPartial;             // partialFile was emptied and goes when the attempt writes nothing into it
  uint32_t localCopyFound;          // a file of the final name was there: the complete body replaces it
  int64_t resumeOffset;             // partial size when the attempt began
  int64_t partialSize;              // size of the local file so far
  SystemTime localTime;             // the validators' date (UTC): of the local copy or modifiedSince for
                                    // If-Modified-Since, the recorded Last-Modified for a resume; year 0 = none
  char storedTag[kEtagSize];        // entity tag of the partial file's record
  uint32_t storedTagWeak;           // the stored tag is a weak one ("W/...")
  uint32_t tagIgnored;              // the stored tag is not to be used for If-Range
  int64_t recordLength = -1;        // the full length in the partial file's record; -1 = unknown
  uint32_t recordSeen;              // an ".ETag" record was read or written in this attempt
  uint32_t tagMismatch;             // the user was asked about a changed tag in this attempt
  uint32_t recordPending;           // the body's record goes to ".ETag" before its first bytes reach the disk
  RangeRun* ranges;                 // the byte ranges of a partial fetched in several at once; null when none
  int64_t rangeLast = -1;           // >= 0: the request asks for the bytes partialSize..rangeLast alone
                                    // (an extra connection's range), If-Range with the tag, else the date
};

struct FetchJob {
  EntryAsk ask;
  EntryTally tally;
  AttemptFinds attempt;
  PartialState partial;
  FinishedFile finished;  // a complete body the worker hands to the finisher when it settles the entry

  // A body is received into outBuffer itself (chunks decoded there in place); only the body
  // bytes that came with the head are copied from requestBuffer: both begin on a page, so a
  // copy's stores never alias its next loads (a byte apart they made copying several times slower).
  alignas(4096) char requestBuffer[kRequestBufferSize + 1];  // request head, then the response; terminated
  char bodyBuffer[kRequestBufferSize];                       // one piece of the body file
  alignas(4096) char outBuffer[kOutputBufferSize];           // body bytes on their way to outFile
};

// Whether the method of the current attempt is POST (the option is set and no redirect was followed).
inline int isPostAttempt(const FetchJob& job) { return fetchOptions.usePost && job.tally.redirects == 0; }
