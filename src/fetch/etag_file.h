// The record beside a partial download ("%s.ETag"): what the partial belongs to, so that
// only the entity it came from ever continues it. A text of lines "key value" after its
// first line "Korvane partial 1":
//   URI http://host:port/path       the URI the body came from (after redirects), always there
//   ETag !"abc"                     the entity tag, '!' first when it is not to be sent in If-Range
//   Modified 1994-11-06 08:49:37    the server's Last-Modified (UTC)
//   Length 4000000                  the entity's full length
// Unknown keys are skipped. A partial fetched in several byte ranges at once has its first
// line "Korvane partial 2" (which a reader of the first version takes for no record, so it
// never continues such a partial from its size) and one line per range:
//   Range 0 1048576 65536           the range [0, 1048576), its first 65536 bytes on disk
// The ranges are in order and do not overlap; a byte outside the done part of every range is
// not claimed to be on disk. A file of an earlier version holds an optional '!' and the tag
// alone (no line end, at most 65 bytes); it is still read, as a legacy record without a URI.
#pragma once
#include <cstddef>
#include <cstdint>
#include "config/fetch_options.h"
#include "platform/clock.h"

constexpr size_t kEtagSize = 65;                  // a tag of at most 64 bytes with its terminator
constexpr size_t kEtagFileMaxBytes = 65;          // an earlier version's file: '!' and 64 tag bytes
constexpr size_t kRecordUriSize = kUriSize + 16;  // "scheme://host:port/" and a path of the URI text
constexpr size_t kRecordMaxBytes = 4096;          // more is no record of ours

constexpr uint32_t kMaxRecordRanges = 32;  // the ranges one record holds at most

// One byte range of a partial fetched in several ranges: [start, end), of which the first
// done bytes are on disk.
struct RecordRange {
  int64_t start;
  int64_t end;
  int64_t done;
};

struct PartialRecord {
  uint32_t legacy;           // an earlier version's file: the tag alone, no URI
  char uri[kRecordUriSize];  // empty in a legacy record
  char tag[kEtagSize];       // empty when none
  uint32_t ignored;          // the tag is not to be sent in If-Range (the '!' mark)
  uint32_t weak;             // the tag is a weak one ("W/...")
  SystemTime modified;       // year 0 = none; dayOfWeek and milliseconds 0
  int64_t length;            // -1 = unknown
  uint32_t rangeCount;       // 0: an ordinary partial, on disk from offset 0 to its size
  RecordRange ranges[kMaxRecordRanges];
};

// An earlier version's file bytes data[0..size) (only the first kEtagFileMaxBytes count): a
// leading '!' sets ignored and is dropped; the rest is taken into tag (kEtagSize bytes) when
// it is one well-formed entity tag (isWellFormedEtag: '"' or "W/" and '"' first, '"' last, no
// control byte). weak is 1 for a "W/" tag. Returns 1 for a valid tag; 0 with tag empty
// otherwise (ignored is still reported).
int parseEtagFile(const char* data, size_t size, char* tag, size_t tagSize, uint32_t& ignored, uint32_t& weak);

// The record's bytes into out (outSize bytes, e.g. kRecordMaxBytes; terminated, which the file
// does not carry). Returns the byte count; 0 when the URI is empty or holds a line break, the
// tag is not well formed, or it does not fit.
// Ranges are written only with a known length; they must lie in order inside it without
// overlapping, each with 0 <= done <= end - start (else 0 is returned).
size_t composePartialRecord(const PartialRecord& record, char* out, size_t outSize);
// Reads a record (any version) from data[0..size). Range lines count only under the second
// version's first line and must keep the rules above (else the bytes are no record). Returns
// 1 with out filled; 0 when the bytes are neither (out is then empty: no URI, no tag, length
// -1, no date, no ranges; ignored as read from a legacy file).
int parsePartialRecord(const char* data, size_t size, PartialRecord& out);

enum EtagFileStatus : int {
  ETAG_FILE_UNOPENED = -1,  // "API fopen(%s) failed !"
  ETAG_FILE_INVALID = 0,    // read, but no record ("Retrieve previous ETag failed !"); or not written
  ETAG_FILE_OK = 1,
};
// Opens path ("%s.ETag"), reads at most kRecordMaxBytes and parses them as above.
int loadPartialRecord(const char* path, PartialRecord& out);
// Writes the record to path so that a crash leaves the old file or the new one, never a cut
// one: a new file beside it, synced to the disk and renamed over it. ETAG_FILE_UNOPENED when
// the new file could not be made, ETAG_FILE_INVALID when it could not be written or renamed
// (path is then as it was). sweep 0 leaves the stale new files of killed runs for a later
// save (a record rewritten many times a second sweeps on its first save only).
int savePartialRecord(const char* path, const PartialRecord& record, int sweep = 1);
