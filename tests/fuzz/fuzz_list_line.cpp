// Fuzz target for list-file lines: a line is taken apart without reading or writing past it,
// every field of the entry ends within its size, and an entry written back with
// appendListLine reads back as the same URI, Referer, folder and ignore mark.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "urilist/fetch_result.h"
#include "urilist/list_file.h"

namespace {

SystemTime fixedNow() { return SystemTime{2024, 2, 4, 29, 12, 30, 15, 250}; }
const Clock kFixedClock = {fixedNow, fixedNow};

bool terminatedWithin(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// The line as the list-file loader hands it over: up to the first line feed, without it and
// without a carriage return before it; a line longer than kListLineSize bytes is not parsed
// at all (false).
bool asReadPiece(const char* data, size_t size, std::vector<char>& piece) {
  size_t n = size;
  if (const void* lf = std::memchr(data, '\n', size)) n = size_t(static_cast<const char*>(lf) - data);
  if (n > 0 && data[n - 1] == '\r' && n < size) --n;
  if (n > size_t(kListLineSize)) return false;
  piece.assign(data, data + n);
  piece.push_back('\0');
  piece.shrink_to_fit();  // AddressSanitizer then sees a read past the terminator
  return true;
}

// Whether the URI itself holds text that the reader takes for an option when it stands at
// the start of the line or after a blank: "/s:", "/r:", "/m:" or "/i" in either case. Such a
// URI comes from a line with an option given twice, or from a quoted value cut out right
// before an option; written back, that text is read as the option (it leaves the URI), so
// these entries are not expected to read back unchanged.
bool holdsOptionText(const char* uri) {
  for (const char* p = uri; *p != '\0'; ++p) {
    if (*p != '/' || (p != uri && p[-1] != ' ' && p[-1] != '\t')) continue;
    const char letter = char(p[1] | 0x20);
    if (((letter == 's' || letter == 'r' || letter == 'm') && p[2] == ':') ||
        (letter == 'i' && (p[2] == '\0' || p[2] == ' ' || p[2] == '\t')))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> line;
  if (!asReadPiece(reinterpret_cast<const char*>(data), size, line)) return 0;
  char defaultFolder[kPathSize] = "C:\\default folder";
  UriEntry entry;
  const int kind = parseListLine(line.data(), defaultFolder, entry, kFixedClock);
  assert(kind >= LIST_LINE_NONE && kind <= LIST_LINE_DROPPED);
  assert(terminatedWithin(defaultFolder, sizeof defaultFolder));
  if (kind != LIST_LINE_ENTRY) return 0;
  assert(terminatedWithin(entry.uri, sizeof entry.uri));
  assert(terminatedWithin(entry.referer, sizeof entry.referer));
  assert(terminatedWithin(entry.saveFolder, sizeof entry.saveFolder));
  assert(entry.result == 0 || entry.result == Ignored);
  assert(entry.httpStatus == 0);

  // Only entries with a '/' in their URI are ever loaded, and so written back.
  if (!std::strchr(entry.uri, '/') || holdsOptionText(entry.uri)) return 0;

  std::string writtenLine;
  appendListLine(writtenLine, entry, 1);
  const char* written = writtenLine.c_str();
  const size_t length = writtenLine.size();
  assert(length >= 2);
  // The line must come back as one piece: one line end, and short enough to be read whole.
  assert(std::memcmp(written + length - 2, "\r\n", 2) == 0);
  assert(std::memchr(written, '\n', length - 1) == nullptr);
  assert(length - 1 <= size_t(kListLineSize));

  std::vector<char> again;
  const bool readWhole = asReadPiece(written, length, again);
  assert(readWhole);
  char otherDefault[kPathSize] = "other";
  UriEntry back;
  assert(parseListLine(again.data(), otherDefault, back, kFixedClock) == LIST_LINE_ENTRY);
  assert(std::strcmp(back.uri, entry.uri) == 0);
  assert(std::strcmp(back.referer, entry.referer) == 0);
  assert(std::strcmp(back.saveFolder, entry.saveFolder) == 0);
  assert(back.result == entry.result);
  assert(std::strcmp(otherDefault, "other") == 0);
  return 0;
}
