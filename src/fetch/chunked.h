// Decoder of the chunked transfer coding, fed with pieces of any size (one byte at a time
// gives the same result). Chunk data is handed out as pointers into the fed bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// chunkState values; a positive state means chunk data is being read (remaining bytes in
// ChunkDecoder.remaining).
enum ChunkStateValue : int32_t {
  CHUNK_SIZE_LINE = -1,  // expecting a chunk-size line
  CHUNK_DATA = 1,        // reading chunk data
  CHUNK_DATA_END = 0,    // expecting the CR LF that ends a chunk's data
  CHUNK_TRAILER = -2,    // after the last chunk's size line: trailer fields up to the empty line
  CHUNK_COMPLETE = -3,   // the body is complete
};

// Results of feedChunked.
enum ChunkFeedResult : int {
  CHUNK_NEED_MORE = 0,      // every byte was used; feed more
  CHUNK_DONE = 1,           // the body ended; bytes from `used` on are not part of it
  CHUNK_BAD_SIZE = -1,      // a malformed size line or chunk data not followed by CR LF
  CHUNK_BAD_FOOTER = -2,    // a malformed trailer
  CHUNK_SINK_FAILED = -3,   // the sink refused a piece (a failed write)
};

// Receives decoded body bytes; returns 1 to go on, 0 to stop (a failed write).
typedef int (*ChunkSink)(void* context, const char* data, size_t size);

struct ChunkDecoder {
  int32_t chunkState;   // a ChunkStateValue
  int32_t phase;        // position inside a size line, a line end or a trailer line
  int64_t remaining;    // data bytes of the current chunk still to come
  int64_t size;         // the chunk size being read
  uint32_t lineBytes;   // bytes of the current size or trailer line, bounded
  uint32_t trailerBytes;  // bytes of the whole trailer, bounded
  int64_t bodyBytes;    // decoded bytes handed out so far
};

// Size lines and trailers longer than this are malformed.
constexpr uint32_t kChunkLineLimit = 8192;

void startChunkDecoder(ChunkDecoder& decoder);

// Decodes data[0..size): chunk data goes to sink in pieces. used receives the bytes consumed:
// all of them for CHUNK_NEED_MORE; up to the end of the trailer for CHUNK_DONE; up to the bad
// byte for the errors (data before it has been handed out). A size line is hexadecimal digits
// worth at most 2^63 - 1 (leading zeros allowed), then optional blanks and ";extensions",
// then CR LF; every line end is exactly CR LF. Once complete, further calls return CHUNK_DONE and use nothing.
int feedChunked(ChunkDecoder& decoder, const char* data, size_t size, size_t& used, ChunkSink sink,
                void* context);

// The same, with the decoded bytes moved to the front of data (in place; never longer than
// the input). decodedSize receives their count.
int feedChunkedInPlace(ChunkDecoder& decoder, char* data, size_t size, size_t& used, size_t& decodedSize);
