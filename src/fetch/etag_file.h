// The ".ETag" file beside a download: an optional '!' (the tag is not to be sent in If-Range)
// followed by the entity tag exactly as the server sent it; no line end, at most 65 bytes.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kEtagSize = 65;          // a tag of at most 64 bytes with its terminator
constexpr size_t kEtagFileMaxBytes = 65;  // '!' and 64 tag bytes

// The file's bytes for tag (its length must be below kEtagSize) with the '!' mark when
// ignored is 1, into out (at least kEtagFileMaxBytes + 1 bytes; terminated, which the file
// does not carry). Returns the byte count, 0 when the tag is empty or too long.
size_t composeEtagFile(const char* tag, uint32_t ignored, char* out, size_t outSize);

// Reads the file's bytes data[0..size) (only the first kEtagFileMaxBytes count): a leading
// '!' sets ignored and is dropped; the rest is taken into tag (kEtagSize bytes) when it is one
// well-formed entity tag (isWellFormedEtag: '"' or "W/" and '"' first, '"' last, no control
// byte). weak is 1 for a "W/" tag. Returns 1 for a valid tag; 0 with tag empty otherwise
// (ignored is still reported).
int parseEtagFile(const char* data, size_t size, char* tag, size_t tagSize, uint32_t& ignored, uint32_t& weak);

enum EtagFileStatus : int {
  ETAG_FILE_UNOPENED = -1,  // "API fopen(%s) failed !"
  ETAG_FILE_INVALID = 0,    // read, but no valid tag ("Retrieve previous ETag failed !"); or short write
  ETAG_FILE_OK = 1,
};
// Opens path ("%s.ETag"), reads at most kEtagFileMaxBytes and parses them as above.
int loadEtagFile(const char* path, char* tag, size_t tagSize, uint32_t& ignored, uint32_t& weak);
// Creates or truncates path and writes the file's bytes. ETAG_FILE_INVALID means the file was
// opened but not every byte was written (the caller logs and deletes it).
int saveEtagFile(const char* path, const char* tag, uint32_t ignored);
