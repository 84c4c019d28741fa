// The record beside a partial download: composed and parsed as bytes (both versions), and
// the small load and the crash-safe save that the resume logic uses.
#include "fetch/etag_file.h"

#include <cinttypes>
#include <cstring>

#include "fetch/response_head.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "text/text.h"

namespace {

// Turns a PartialRecord into lines of text and back, and carries that text to and from the disk.
// Loading reads the whole file into memory and hands it to parsePartialRecord, which tells the
// version by the first line and treats bytes with neither mark as a bare tag. Saving composes the
// text in memory and then writes it through a temporary file. Composing and parsing apply the same
// tag and range checks. No state is kept between calls.
const char kRecordMark[] = "Korvane partial 1\n";
const char kRangesRecordMark[] = "Korvane partial 2\n";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly width digits at p; false when they are not all digits.
bool readDigits(const char*& p, const char* end, int width, uint16_t& value) {
  // p is the caller's own cursor, so the next call goes on where this one stopped. Four digits
  // give at most 9999, which fits the 16 bits.
  value = 0;
  for (int i = 0; i < width; ++i, ++p) {
    if (p >= end || !isDigit(*p)) return false;
    value = uint16_t(value * 10 + (*p - '0'));
  }
  return true;
}

// "YYYY-MM-DD hh:mm:ss" filling the whole of [p, end).
bool parseModified(const char* p, const char* end, SystemTime& out) {
  std::memset(&out, 0, sizeof out);
  SystemTime t{};
  // The && chain runs left to right and moves p along the text, with a bounds test before every
  // separator read. Year 0 is refused because it stands for no date, and the final p == end
  // refuses trailing text.
  const bool ok = readDigits(p, end, 4, t.year) && p < end && *p++ == '-' && readDigits(p, end, 2, t.month) &&
                  p < end && *p++ == '-' && readDigits(p, end, 2, t.day) && p < end && *p++ == ' ' &&
                  readDigits(p, end, 2, t.hour) && p < end && *p++ == ':' && readDigits(p, end, 2, t.minute) &&
                  p < end && *p++ == ':' && readDigits(p, end, 2, t.second) && p == end && t.year > 0;
  if (ok) out = t;
  return ok;
}

// A decimal in 63 bits filling the whole of [p, end).
bool parseLength(const char* p, const char* end, int64_t& out) {
  if (p == end) return false;
  uint64_t value = 0;
  for (; p < end; ++p) {
    if (!isDigit(*p)) return false;
    const uint64_t digit = uint64_t(*p - '0');
    // Tested before multiplying, so value never overflows: after 922337203685477580 a 7 is
    // accepted (exactly INT64_MAX), while an 8 lowers the bound to 922337203685477579 and is
    // refused.
    if (value > (uint64_t(INT64_MAX) - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = int64_t(value);
  return true;
}

// "start end done" filling the whole of [p, end).
bool parseRange(const char* p, const char* end, RecordRange& out) {
  // Only the first two blanks split the text. A third stays in the last piece, where parseLength
  // refuses it, as it refuses the empty piece that a doubled blank leaves.
  const char* first = static_cast<const char*>(memchr(p, ' ', size_t(end - p)));
  if (!first) return false;
  const char* second = static_cast<const char*>(memchr(first + 1, ' ', size_t(end - first - 1)));
  return second && parseLength(p, first, out.start) && parseLength(first + 1, second, out.end) &&
         parseLength(second + 1, end, out.done);
}

// Whether the ranges lie in order inside length without overlapping, each done within it.
bool rangesValid(const PartialRecord& record) {
  // The count is checked first because it bounds the index into ranges below.
  if (record.rangeCount > kMaxRecordRanges || (record.rangeCount > 0 && record.length < 0)) return false;
  int64_t previousEnd = 0;
  for (uint32_t i = 0; i < record.rangeCount; ++i) {
    const RecordRange& r = record.ranges[i];
    // Ranges may touch: after [0, 50) a start of 50 passes and 49 fails. Starting previousEnd at 0
    // also refuses a negative start, so r.end - r.start cannot overflow.
    if (r.start < previousEnd || r.end <= r.start || r.end > record.length || r.done < 0 || r.done > r.end - r.start)
      return false;
    previousEnd = r.end;
  }
  return true;
}

// Zero bytes mean "none" for every field but length, where 0 would be a known length.
void clearRecord(PartialRecord& out) {
  std::memset(&out, 0, sizeof out);
  out.length = -1;
}

}  // namespace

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
  // With a 65-byte tag buffer, '!' and 64 tag bytes fit, while 65 bytes without '!' are refused
  // because the terminator needs a place. A tagSize of 0 also returns here, before anything is
  // written.
  if (size >= tagSize || !isWellFormedEtag(data, size, weak)) return 0;
  memcpy(tag, data, size);
  tag[size] = '\0';
  return 1;
}

size_t composePartialRecord(const PartialRecord& record, char* out, size_t outSize) {
  if (outSize) out[0] = '\0';
  // Needed only for the call: the record's text has no weak flag, since parsing finds it again
  // from the tag.
  uint32_t weak = 0;
  const size_t tagLength = strlen(record.tag);
  if (!record.uri[0] || strpbrk(record.uri, "\r\n") ||
      (tagLength && (tagLength >= kEtagSize || !isWellFormedEtag(record.tag, tagLength, weak))) || !rangesValid(record))
    return 0;
  bool fits = formatText(out, outSize, "%sURI %s\n", record.rangeCount ? kRangesRecordMark : kRecordMark, record.uri);
  // Room for the longest line: a tag line takes at most 71 bytes and a range line with three
  // 19-digit numbers 66.
  char line[kEtagSize + 64];
  if (tagLength) {
    fits = fits && formatText(line, sizeof line, "ETag %s%s\n", record.ignored ? "!" : "", record.tag) &&
           appendText(out, outSize, line);
  }
  const SystemTime& t = record.modified;
  // parseModified reads exactly four year digits and two for each other part, so other years are
  // left out and the remainders keep the widths.
  if (t.year > 0 && t.year <= 9999) {
    fits = fits &&
           formatText(line, sizeof line, "Modified %04u-%02u-%02u %02u:%02u:%02u\n", unsigned(t.year),
                      unsigned(t.month % 100), unsigned(t.day % 100), unsigned(t.hour % 100), unsigned(t.minute % 100),
                      unsigned(t.second % 100)) &&
           appendText(out, outSize, line);
  }
  if (record.length >= 0) {
    fits =
        fits && formatText(line, sizeof line, "Length %" PRId64 "\n", record.length) && appendText(out, outSize, line);
  }
  for (uint32_t i = 0; i < record.rangeCount; ++i) {
    const RecordRange& r = record.ranges[i];
    fits = fits &&
           formatText(line, sizeof line, "Range %" PRId64 " %" PRId64 " %" PRId64 "\n", r.start, r.end, r.done) &&
           appendText(out, outSize, line);
  }
  if (!fits) {
    if (outSize) out[0] = '\0';
    return 0;
  }
  return strlen(out);
}

// Lines are gathered in a local record and copied to out only at the end, so a refused record
// leaves out cleared. The legacy path fills out directly, which keeps ignored even when the tag is
// refused.
int parsePartialRecord(const char* data, size_t size, PartialRecord& out) {
  clearRecord(out);
  const size_t markLength = sizeof kRecordMark - 1;
  static_assert(sizeof kRecordMark == sizeof kRangesRecordMark, "both first lines are as long");
  const bool rangesVersion = size >= markLength && memcmp(data, kRangesRecordMark, markLength) == 0;
  if (!rangesVersion && (size < markLength || memcmp(data, kRecordMark, markLength) != 0)) {
    if (!parseEtagFile(data, size, out.tag, sizeof out.tag, out.ignored, out.weak)) return 0;
    out.legacy = 1;
    return 1;
  }
  PartialRecord record;
  clearRecord(record);
  const char* p = data + markLength;
  const char* end = data + size;
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
    if (!lineEnd) return 0;  // a cut record
    const char* space = static_cast<const char*>(memchr(p, ' ', size_t(lineEnd - p)));
    // A line without a blank is all key with an empty value; an empty line therefore counts as an
    // unknown key and is skipped.
    const char* value = space ? space + 1 : lineEnd;
    const size_t keyLength = size_t((space ? space : lineEnd) - p);
    const size_t valueLength = size_t(lineEnd - value);
    auto is = [&](const char* key) { return keyLength == strlen(key) && memcmp(p, key, keyLength) == 0; };
    if (memchr(p, '\0', size_t(lineEnd - p)) || memchr(p, '\r', size_t(lineEnd - p))) return 0;
    if (is("URI")) {
      if (valueLength == 0 || valueLength >= sizeof record.uri) return 0;
      memcpy(record.uri, value, valueLength);
      record.uri[valueLength] = '\0';
    } else if (is("ETag")) {
      // The length is tested here because parseEtagFile would silently cut a longer value to its
      // limit.
      if (valueLength > kEtagFileMaxBytes ||
          !parseEtagFile(value, valueLength, record.tag, sizeof record.tag, record.ignored, record.weak))
        return 0;
    } else if (is("Modified")) {
      if (!parseModified(value, lineEnd, record.modified)) return 0;
    } else if (is("Length")) {
      if (!parseLength(value, lineEnd, record.length)) return 0;
    } else if (is("Range") && rangesVersion) {
      // The count is tested before it serves as the index of the next free slot. Unlike the other
      // keys, where a repeated line replaces the earlier value, each Range line adds an entry.
      if (record.rangeCount >= kMaxRecordRanges || !parseRange(value, lineEnd, record.ranges[record.rangeCount]))
        return 0;
      ++record.rangeCount;
    }
    p = lineEnd + 1;
  }
  // Ranges are checked after the loop because the Length line may follow them. A second-version
  // record without ranges is refused, as rangeCount 0 would make it pass for an ordinary partial.
  if (!record.uri[0] || (rangesVersion && record.rangeCount == 0) || !rangesValid(record)) return 0;
  out = record;
  return 1;
}

int loadPartialRecord(const char* path, PartialRecord& out) {
  clearRecord(out);
  FILE* file = openFile(path, "rb");
  if (!file) return ETAG_FILE_UNOPENED;
  // The extra byte reveals an oversized file: reading 4097 bytes means it exceeds the limit,
  // without asking for its size.
  char data[kRecordMaxBytes + 1];
  const size_t size = fread(data, 1, sizeof data, file);
  fclose(file);
  if (size > kRecordMaxBytes) return ETAG_FILE_INVALID;
  return parsePartialRecord(data, size, out) ? ETAG_FILE_OK : ETAG_FILE_INVALID;
}

int savePartialRecord(const char* path, const PartialRecord& record, int sweep) {
  char data[kRecordMaxBytes];
  const size_t size = composePartialRecord(record, data, sizeof data);
  char tempName[kPathSize + 64];
  FILE* temp = createTempBeside(path, tempName, sizeof tempName);
  if (!temp) return ETAG_FILE_UNOPENED;
  // An unfit record is noticed only after the temporary file exists, so that file is closed and
  // deleted here and path stays untouched.
  if (size == 0) {
    fclose(temp);
    deleteFile(tempName);
    return ETAG_FILE_INVALID;
  }
  return finishTempFile(temp, tempName, path, data, size, sweep) ? ETAG_FILE_OK : ETAG_FILE_INVALID;
}
