// Fuzz target for the chunked decoder: each input is decoded whole, one byte at a time and in
// place; all three must give the same status, body and count of bytes used.
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

#include "fetch/chunked.h"

namespace {

struct Result {
  int status;
  std::string body;
  size_t used;
};

int collect(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return 1;
}

Result decode(const char* data, size_t size, size_t piece) {
  ChunkDecoder d;
  startChunkDecoder(d);
  Result r{CHUNK_NEED_MORE, std::string(), 0};
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    size_t used = 0;
    r.status = feedChunked(d, data + at, n, used, collect, &r.body);
    assert(used <= n);
    r.used += used;
    if (r.status != CHUNK_NEED_MORE) break;
    assert(used == n);
  }
  assert(d.bodyBytes == int64_t(r.body.size()));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const Result whole = decode(text, size, size ? size : 1);
  const Result bytewise = decode(text, size, 1);
  assert(whole.status == bytewise.status && whole.body == bytewise.body && whole.used == bytewise.used);
  assert(whole.body.size() <= size);

  std::string copy(text, size);
  ChunkDecoder d;
  startChunkDecoder(d);
  size_t used = 0, decoded = 0;
  const int status = feedChunkedInPlace(d, &copy[0], size, used, decoded);
  assert(status == whole.status && used == whole.used && copy.compare(0, decoded, whole.body) == 0 &&
         decoded == whole.body.size());
  return 0;
}
