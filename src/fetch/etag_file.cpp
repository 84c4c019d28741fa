// The ".ETag" file beside a download: composed and parsed as bytes, and the small load and
// save that the resume logic uses.
#include "fetch/etag_file.h"

#include <cstring>

#include "fetch/response_head.h"
#include "platform/files.h"

size_t composeEtagFile(const char* tag, uint32_t ignored, char* out, size_t outSize) {
  const size_t n = strlen(tag);
  const size_t total = n + (ignored ? 1 : 0);
  if (n == 0 || n >= kEtagSize || total + 1 > outSize) {
    if (outSize) out[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  if (ignored) out[pos++] = '!';
  memcpy(out + pos, tag, n);
  out[total] = '\0';
  return total;
}

int parseEtagFile(const char* data, size_t size, char* tag, size_t tagSize, uint32_t& ignored, uint32_t& weak) {
  ignored = 0;
  weak = 0;
  if (tagSize) tag[0] = '\0';
  if (size > kEtagFileMaxBytes) size = kEtagFileMaxBytes;
  if (size > 0 && data[0] == '!') {
    ignored = 1;
    ++data;
    --size;
  }
  if (size >= tagSize || !isWellFormedEtag(data, size, weak)) return 0;
  memcpy(tag, data, size);
  tag[size] = '\0';
  return 1;
}

int loadEtagFile(const char* path, char* tag, size_t tagSize, uint32_t& ignored, uint32_t& weak) {
  ignored = 0;
  weak = 0;
  if (tagSize) tag[0] = '\0';
  FILE* file = openFile(path, "rb");
  if (!file) return ETAG_FILE_UNOPENED;
  char data[kEtagFileMaxBytes];
  const size_t size = fread(data, 1, sizeof data, file);
  fclose(file);
  return parseEtagFile(data, size, tag, tagSize, ignored, weak) ? ETAG_FILE_OK : ETAG_FILE_INVALID;
}

int saveEtagFile(const char* path, const char* tag, uint32_t ignored) {
  char data[kEtagFileMaxBytes + 1];
  const size_t size = composeEtagFile(tag, ignored, data, sizeof data);
  FILE* file = openFile(path, "wb");
  if (!file) return ETAG_FILE_UNOPENED;
  const bool written = size > 0 && fwrite(data, 1, size, file) == size;
  const bool closed = fclose(file) == 0;
  return written && closed ? ETAG_FILE_OK : ETAG_FILE_INVALID;
}
