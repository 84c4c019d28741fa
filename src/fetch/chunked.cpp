// The chunked transfer coding decoded byte by byte for its framing and block by block for
// its data, so the result never depends on how the bytes were split into receives.
#include "fetch/chunked.h"

#include <cstring>

#include "text/text.h"

namespace {

// Phases of a size line.
enum { SIZE_FIRST, SIZE_DIGITS, SIZE_BLANKS, SIZE_EXTENSION, SIZE_CR };
// Phases of a chunk's closing line end.
enum { END_CR, END_LF };
// Phases of the trailer.
enum { TRAILER_LINE_START, TRAILER_FIELD, TRAILER_FIELD_CR, TRAILER_LAST_CR };

// Runs at the start and again after every chunk's closing CR LF. bodyBytes is left alone so that
// it adds up over all chunks.
void beginSizeLine(ChunkDecoder& d) {
  d.chunkState = CHUNK_SIZE_LINE;
  d.phase = SIZE_FIRST;
  d.size = 0;
  d.lineBytes = 0;
}

// One framing byte of a size line; CHUNK_NEED_MORE while it is fine.
int sizeLineByte(ChunkDecoder& d, char c) {
  // Counts the CR and LF too, and bounds leading zeros, which the overflow check below would let
  // through forever.
  if (++d.lineBytes > kChunkLineLimit) return CHUNK_BAD_SIZE;
  const int digit = hexValue(c);
  switch (d.phase) {
    case SIZE_FIRST:
      // At least one digit is required, so an empty line or one starting with ';' is malformed.
      if (digit < 0) return CHUNK_BAD_SIZE;
      d.size = digit;
      d.phase = SIZE_DIGITS;
      return CHUNK_NEED_MORE;
    case SIZE_DIGITS:
      if (digit >= 0) {
        // Tested before multiplying, so the signed size never overflows: 2^59 - 1 followed by 'F'
        // gives exactly 2^63 - 1 and passes, while 2^59 followed by any digit is refused.
        if (d.size > (INT64_MAX - digit) / 16) return CHUNK_BAD_SIZE;
        d.size = d.size * 16 + digit;
        return CHUNK_NEED_MORE;
      }
      [[fallthrough]];
    // Digits are no longer accepted once a blank was seen, so "1 0" is malformed.
    case SIZE_BLANKS:
      if (c == ' ' || c == '\t') {
        d.phase = SIZE_BLANKS;
      } else if (c == ';') {
        d.phase = SIZE_EXTENSION;
      } else if (c == '\r') {
        d.phase = SIZE_CR;
      } else {
        return CHUNK_BAD_SIZE;
      }
      return CHUNK_NEED_MORE;
    case SIZE_EXTENSION:
      if (c == '\r') d.phase = SIZE_CR;
      else if (c == '\n') return CHUNK_BAD_SIZE;
      return CHUNK_NEED_MORE;
    default:  // SIZE_CR
      if (c != '\n') return CHUNK_BAD_SIZE;
      // Only a size above zero enters CHUNK_DATA, so the sink is never called with an empty piece.
      if (d.size > 0) {
        d.chunkState = CHUNK_DATA;
        d.remaining = d.size;
      } else {
        d.chunkState = CHUNK_TRAILER;
        d.phase = TRAILER_LINE_START;
        d.trailerBytes = 0;
      }
      return CHUNK_NEED_MORE;
  }
}

int dataEndByte(ChunkDecoder& d, char c) {
  if (d.phase == END_CR) {
    if (c != '\r') return CHUNK_BAD_SIZE;
    d.phase = END_LF;
    return CHUNK_NEED_MORE;
  }
  if (c != '\n') return CHUNK_BAD_SIZE;
  beginSizeLine(d);
  return CHUNK_NEED_MORE;
}

int trailerByte(ChunkDecoder& d, char c) {
  // Unlike lineBytes, this count is not reset between lines: all trailer fields share one limit.
  if (++d.trailerBytes > kChunkLineLimit) return CHUNK_BAD_FOOTER;
  switch (d.phase) {
    case TRAILER_LINE_START:
      if (c == '\r') d.phase = TRAILER_LAST_CR;
      else if (c == '\n') return CHUNK_BAD_FOOTER;
      else d.phase = TRAILER_FIELD;
      return CHUNK_NEED_MORE;
    case TRAILER_FIELD:
      if (c == '\r') d.phase = TRAILER_FIELD_CR;
      else if (c == '\n') return CHUNK_BAD_FOOTER;
      return CHUNK_NEED_MORE;
    case TRAILER_FIELD_CR:
      if (c != '\n') return CHUNK_BAD_FOOTER;
      d.phase = TRAILER_LINE_START;
      return CHUNK_NEED_MORE;
    default:  // TRAILER_LAST_CR
      if (c != '\n') return CHUNK_BAD_FOOTER;
      d.chunkState = CHUNK_COMPLETE;
      return CHUNK_DONE;
  }
}

struct InPlace {
  char* base;
  size_t decoded;
};

// Framing bytes are dropped, so the write position never passes the read position and unread input
// stays intact. The ranges may overlap, hence memmove.
int moveToFront(void* context, const char* data, size_t size) {
  InPlace& in = *static_cast<InPlace*>(context);
  memmove(in.base + in.decoded, data, size);
  in.decoded += size;
  return 1;
}

}  // namespace

void startChunkDecoder(ChunkDecoder& decoder) {
  memset(&decoder, 0, sizeof decoder);
  beginSizeLine(decoder);
}

// Fed "3\r\nabc\r\n0\r\n\r\nX", it hands "abc" to the sink and returns CHUNK_DONE with used at 13,
// leaving the X to the caller.
int feedChunked(ChunkDecoder& d, const char* data, size_t size, size_t& used, ChunkSink sink, void* context) {
  used = 0;
  size_t i = 0;
  while (i < size) {
    if (d.chunkState == CHUNK_COMPLETE) break;
    if (d.chunkState == CHUNK_DATA) {
      const size_t available = size - i;
      // Compared in 64 bits, so a chunk larger than size_t can hold is not truncated; the cast
      // happens only when the value fits.
      const size_t n = uint64_t(d.remaining) < available ? size_t(d.remaining) : available;
      if (!sink(context, data + i, n)) {
        // The refused piece is not counted: used points at its first byte, and remaining and
        // bodyBytes keep their values.
        used = i;
        return CHUNK_SINK_FAILED;
      }
      i += n;
      d.remaining -= int64_t(n);
      d.bodyBytes += int64_t(n);
      if (d.remaining == 0) {
        d.chunkState = CHUNK_DATA_END;
        d.phase = END_CR;
      }
      continue;
    }
    int status;
    if (d.chunkState == CHUNK_SIZE_LINE) status = sizeLineByte(d, data[i]);
    else if (d.chunkState == CHUNK_DATA_END) status = dataEndByte(d, data[i]);
    else status = trailerByte(d, data[i]);
    if (status < 0) {
      used = i;
      return status;
    }
    ++i;
  }
  used = i;
  return d.chunkState == CHUNK_COMPLETE ? CHUNK_DONE : CHUNK_NEED_MORE;
}

int feedChunkedInPlace(ChunkDecoder& decoder, char* data, size_t size, size_t& used, size_t& decodedSize) {
  InPlace in{data, 0};
  const int status = feedChunked(decoder, data, size, used, moveToFront, &in);
  // Set on failure as well, since data decoded before a bad byte is already at the front.
  decodedSize = in.decoded;
  return status;
}
