// The settings-file reader and writer. The whole file is read into memory and looked at
// line by line; a write, under the file's lock, builds the new text from the old one with
// only the changed lines changed or added, writes it to a new file of its own beside the
// old one and renames that over it.
#include "config/ini_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "text/text.h"

namespace {

constexpr long kMaxFileBytes = 16L * 1024 * 1024;  // far more than any settings file holds
// How long a write waits for another writer of the same file to finish.
constexpr uint32_t kLockWaitMs = 10000;
std::atomic<uint32_t> lockWaitMs{kLockWaitMs};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One line of the file: [start, end) is its text without the line break, next is where the
// following line starts.
struct Line {
  size_t start, end, next;
};

Line lineAt(const std::string& text, size_t start) {
  size_t lf = text.find('\n', start);
  Line line{start, lf == std::string::npos ? text.size() : lf, lf == std::string::npos ? text.size() : lf + 1};
  if (line.end > line.start && text[line.end - 1] == '\r') --line.end;
  return line;
}

// Whether the line ends in a line feed; the last line of a file may end without one, or in
// a CR alone, and then needs a line break before anything is added after it.
bool endsInLineFeed(const std::string& text, const Line& line) {
  return line.next > line.start && text[line.next - 1] == '\n';
}

// Narrows [b, e) to its part without leading and trailing blanks. Blanks are one-byte
// characters that are never the trail byte of a multibyte one, so this cuts no character.
void trim(const std::string& text, size_t& b, size_t& e) {
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
}

enum LineKind { LINE_OTHER, LINE_SECTION, LINE_KEY };

// What a line holds: a section header (name in [nameB, nameE)), a key line (key in
// [nameB, nameE), value after the '=' at valueB to the line's end, untrimmed) or anything
// else (comments, blank lines, text without '=').
struct LineInfo {
  LineKind kind;
  size_t nameB, nameE, valueB;
};

LineInfo classify(const std::string& text, const Line& line) {
  LineInfo info{LINE_OTHER, 0, 0, 0};
  size_t b = line.start, e = line.end;
  trim(text, b, e);
  if (b == e || text[b] == ';') return info;
  const std::string_view view(text.data() + b, e - b);
  if (text[b] == '[') {
    size_t close = view.find(']');
    info.kind = LINE_SECTION;
    info.nameB = b + 1;
    info.nameE = close == std::string_view::npos ? e : b + close;
    trim(text, info.nameB, info.nameE);
    return info;
  }
  size_t eq = view.find('=');
  if (eq == std::string_view::npos) return info;
  info.kind = LINE_KEY;
  info.nameB = b;
  info.nameE = b + eq;
  trim(text, info.nameB, info.nameE);
  info.valueB = b + eq + 1;
  return info;
}

bool sameName(const std::string& text, size_t b, size_t e, const char* name) {
  const size_t n = std::strlen(name);
  return e - b == n && compareNoCaseN(text.data() + b, name, n) == 0;
}

// Where section and key were found in the text. keyLine is valid when keyFound; sectionFound
// says whether a matching section header exists, and insertAt is where a new key of that
// section goes (after its last non-blank line).
struct Place {
  bool keyFound = false, sectionFound = false;
  Line keyLine{0, 0, 0};
  LineInfo keyInfo{LINE_OTHER, 0, 0, 0};
  size_t insertAt = 0;
  bool insertNeedsBreak = false;  // the line before insertAt has no line break
};

Place locate(const std::string& text, const char* section, const char* key) {
  Place place;
  bool inSection = false, inFirstSection = false;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = lineAt(text, pos);
    pos = line.next;
    const LineInfo info = classify(text, line);
    if (info.kind == LINE_SECTION) {
      inSection = sameName(text, info.nameB, info.nameE, section);
      inFirstSection = inSection && !place.sectionFound;
      if (inSection && !place.sectionFound) {
        place.sectionFound = true;
        place.insertAt = line.next;
        place.insertNeedsBreak = !endsInLineFeed(text, line);
      }
      continue;
    }
    if (inFirstSection) {
      size_t b = line.start, e = line.end;
      trim(text, b, e);
      if (b != e) {
        place.insertAt = line.next;
        place.insertNeedsBreak = !endsInLineFeed(text, line);
      }
    }
    if (inSection && info.kind == LINE_KEY && sameName(text, info.nameB, info.nameE, key)) {
      place.keyFound = true;
      place.keyLine = line;
      place.keyInfo = info;
      return place;
    }
  }
  return place;
}

// Reads the whole file. A file that does not exist gives an empty text and true; one that
// exists but cannot be read gives false.
bool loadFile(const char* fileName, std::string& text) {
  text.clear();
  FILE* file = openFile(fileName, "rb");
  if (!file) return !fileExists(fileName);
  char block[8192];
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file);
    text.append(block, got);
    if (long(text.size()) > kMaxFileBytes) {
      ok = false;
      break;
    }
    if (got < sizeof block) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  return ok;
}

bool hasLineBreak(const char* s) { return std::strchr(s, '\r') || std::strchr(s, '\n'); }

bool hasBlankEdge(const char* s) {
  const size_t n = std::strlen(s);
  return n > 0 && (isBlank(s[0]) || isBlank(s[n - 1]));
}

// The line break new lines get: the one the file already uses, else the system's own.
const char* lineBreakOf(const std::string& text) {
  const size_t lf = text.find('\n');
  if (lf != std::string::npos) return lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
  return kPathSeparator == '\\' ? "\r\n" : "\n";
}

// Ends the last line of text when it has no line feed. A line that ends in a CR alone gets
// only the LF, so that it reads as before (the reader takes one CR off before its LF).
void endLastLine(std::string& text, const char* lineBreak) {
  if (text.empty() || text.back() == '\n') return;
  text += text.back() == '\r' ? "\n" : lineBreak;
}

// Whether the text (ending in a line break) ends with an empty line.
bool endsWithBlankLine(const std::string& text) {
  size_t end = text.size() - 1;  // the final '\n'
  if (end > 0 && text[end - 1] == '\r') --end;
  return end == 0 || text[end - 1] == '\n';
}

// Writes the new text under a name of its own beside the file, to the disk, and renames it
// over the file, so that readers see the old or the new file and never a part of one.
bool saveFile(const char* fileName, const std::string& text) {
  char temp[4096];
  FILE* file = createTempBeside(fileName, temp, sizeof temp);
  return file && finishTempFile(file, temp, fileName, text.data(), text.size());
}

// Whether a change can be written so that it reads back: no line break anywhere, no ']' in
// a section, no '=' in a key, no blanks around a name, a key that does not look like a
// comment or a section.
bool changeIsWritable(const IniChange& c) {
  const char* section = c.section;
  const char* key = c.key;
  if (!section || !key || !c.value) return false;
  if (!*section || hasLineBreak(section) || std::strchr(section, ']') || hasBlankEdge(section)) return false;
  if (!*key || hasLineBreak(key) || std::strchr(key, '=') || hasBlankEdge(key) || key[0] == ';' || key[0] == '[')
    return false;
  return !hasLineBreak(c.value);
}

// Applies one change to text: the key's line is changed in place, a new key goes after the
// last line of its section, a new section goes at the end. False when nothing changed.
bool applyChange(std::string& text, const IniChange& c) {
  const char* lineBreak = lineBreakOf(text);
  const Place place = locate(text, c.section, c.key);
  std::string updated;
  if (place.keyFound && c.onlyWhenMissing) return false;
  if (place.keyFound) {
    // Only the value changes; the key keeps its spelling and the blanks before '='.
    size_t b = place.keyInfo.valueB;
    size_t e = place.keyLine.end;
    if (text.compare(b, e - b, c.value) == 0) return false;
    updated.assign(text, 0, b);
    updated += c.value;
    updated.append(text, e, std::string::npos);
  } else if (place.sectionFound) {
    updated.assign(text, 0, place.insertAt);
    if (place.insertNeedsBreak) endLastLine(updated, lineBreak);
    updated += c.key;
    updated += '=';
    updated += c.value;
    updated += lineBreak;
    updated.append(text, place.insertAt, std::string::npos);
  } else {
    updated = text;
    if (!updated.empty()) {
      endLastLine(updated, lineBreak);
      if (!endsWithBlankLine(updated)) updated += lineBreak;  // a blank line before the new section
    }
    updated += '[';
    updated += c.section;
    updated += ']';
    updated += lineBreak;
    updated += c.key;
    updated += '=';
    updated += c.value;
    updated += lineBreak;
  }
  text.swap(updated);
  return true;
}

}  // namespace

size_t iniReadString(const char* fileName, const char* section, const char* key, const char* defaultText, char* out,
                     size_t outSize) {
  if (!out || outSize == 0) return 0;
  std::string text;
  const char* value = defaultText ? defaultText : "";
  size_t valueLength = std::strlen(value);
  if (fileName && section && key && loadFile(fileName, text)) {
    const Place place = locate(text, section, key);
    if (place.keyFound) {
      size_t b = place.keyInfo.valueB, e = place.keyLine.end;
      trim(text, b, e);
      if (e - b >= 2 && (text[b] == '"' || text[b] == '\'') && text[e - 1] == text[b]) {
        ++b;
        --e;
      }
      value = text.data() + b;
      valueLength = e - b;
    }
  }
  copyTextN(out, outSize, value, valueLength);
  return std::strlen(out);
}

int iniWriteStrings(const char* fileName, const IniChange* changes, int n) {
  if (!fileName || !*fileName || n < 0 || (n > 0 && !changes)) return INI_NOT_WRITTEN;
  const size_t nameLength = std::strlen(fileName);
  if (fileName[nameLength - 1] == kPathSeparator || isFolder(fileName)) return INI_NOT_WRITTEN;
  if (n == 1 && !changeIsWritable(changes[0])) return INI_NOT_WRITTEN;  // nothing to do: no lock, no read
  // Its owner made it read-only: a rename over it would still be allowed, and is not done.
  if (fileIsReadOnly(fileName)) return INI_READ_ONLY;

  // The lock is held from the read to the rename, so that a writer beside us (another run
  // sharing the file) never writes a text made from the file as it was before our change.
  // Without it the file is not written: another run's write could be lost.
  FileLock lock;
  const int taken = takeFileLock(fileName, lockWaitMs.load(), lock);
  if (taken == FILE_LOCK_HELD_ELSEWHERE) return INI_LOCK_HELD;
  if (taken != FILE_LOCK_TAKEN) return INI_NO_LOCK;
  std::string text;
  bool ok = loadFile(fileName, text);
  if (ok) {
    bool changed = false, allWritable = true;
    for (int i = 0; i < n; ++i) {
      if (!changeIsWritable(changes[i]))
        allWritable = false;
      else
        changed = applyChange(text, changes[i]) || changed;
    }
    if (changed) ok = saveFile(fileName, text);
    ok = ok && allWritable;
  }
  releaseFileLock(lock);
  return ok ? INI_WRITTEN : INI_NOT_WRITTEN;
}

int iniWriteString(const char* fileName, const char* section, const char* key, const char* value) {
  const IniChange change{section, key, value};
  return iniWriteStrings(fileName, &change, 1);
}

void setIniLockWait(uint32_t ms) { lockWaitMs = ms ? ms : kLockWaitMs; }
