// Reading and writing list files. A line is taken apart in place: the options are found,
// their values copied out and the option text blanked or cut, and what is left is the URI.
// The write-back goes to a new file that is renamed over the old list only when complete.
#include "urilist/list_file.h"

#include <cstring>
#include <new>

#include "config/command_line.h"
#include "config/paths.h"
#include "front/front.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

const char kErrorTitle[] = "Korvane - Error";
const char kCannotOpen[] = "リストファイルが開けません!";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the option at p stands where an option may: at the start of the line or after a
// blank. (A trail byte of a multibyte character is never a blank, so p[-1] is safe to test.)
bool atStartOrAfterBlank(const char* line, const char* p) { return p == line || isBlank(p[-1]); }

// Where an option's value lies: a quoted value from after its opening quote to the closing
// one (or the end of the line), a bare one up to the first tab, CR, LF or space.
struct OptionValue {
  char* begin;
  char* end;
  char* after;  // the first character behind the value (and its closing quote)
};

OptionValue valueAt(char* v) {
  if (*v == '"') {
    char* close = findChar(v + 1, '"');
    if (close) return OptionValue{v + 1, close, close + 1};
    char* end = v + 1 + std::strlen(v + 1);
    return OptionValue{v + 1, end, end};
  }
  char* end = v;
  while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') end += charLength(end);
  return OptionValue{v, end, end};
}

// The places where an option may stand: a '/' at the start of the line or after a blank,
// found in one walk over the line. Options are then matched only there, by their ASCII
// bytes, which is safe because a place always starts a character.
struct OptionPlaces {
  char* at[kListLineSize / 2 + 1];
  int count;
  bool quotes;  // the line holds a double quote, so quoted values must be looked for
};

void findPlaces(char* line, OptionPlaces& places) {
  places.count = 0;
  places.quotes = false;
  // A byte below 0x80 is a character of its own in both code pages.
  for (char* p = line; *p != '\0'; p += static_cast<unsigned char>(*p) < 0x80 ? 1 : charLength(p)) {
    if (*p == '"') places.quotes = true;
    else if (*p == '/' && atStartOrAfterBlank(line, p) && places.count < int(sizeof places.at / sizeof *places.at))
      places.at[places.count++] = p;
  }
}

bool isOption(const char* p, char letter, bool withColon) {
  return p[0] == '/' && p[1] == letter && (!withColon || p[2] == ':');
}

// Whether pos lies inside the double-quoted value of a /s: or /r: option of the line, so
// that " /i" or " /m:" inside a quoted folder or Referer are taken as part of the value.
bool insideQuotedValue(const char* line, const OptionPlaces& places, const char* pos) {
  if (!places.quotes) return false;
  const char* spanEnd = nullptr;  // the closing quote of the span passed last
  for (int i = 0; i < places.count && places.at[i] < pos; ++i) {
    const char* p = places.at[i];
    if (spanEnd && p <= spanEnd) continue;
    const char letter = char(p[1] | 0x20);
    if (p[0] != '/' || p[2] != ':' || p[3] != '"' || !(letter == 's' || (letter == 'r' && p != line))) continue;
    const char* close = findChar(p + 4, '"');
    if (pos > p + 3 && (!close || pos <= close)) return true;
    if (!close) return false;
    spanEnd = close;
  }
  return false;
}

// The first "/<letter>:" that counts as an option (after a blank, not inside a quoted
// value), or null.
char* findOption(const char* line, const OptionPlaces& places, char letter) {
  for (int i = 0; i < places.count; ++i) {
    char* p = places.at[i];
    if (p != line && isOption(p, letter, true) && !insideQuotedValue(line, places, p)) return p;
  }
  return nullptr;
}

// Lower-case form first; the upper-case one only when the lower-case one never counts.
char* findOptionEitherCase(const char* line, const OptionPlaces& places, char lower) {
  char* p = findOption(line, places, lower);
  return p ? p : findOption(line, places, char(lower - 'a' + 'A'));
}

void cutOut(char* from, char* to) { std::memmove(from, to, std::strlen(to) + 1); }

// Blanks every "/i" that stands as an option and is followed by a blank or the end.
int markIgnored(const char* line, const OptionPlaces& places, char letter) {
  int marked = 0;
  for (int i = 0; i < places.count; ++i) {
    char* p = places.at[i];
    if (isOption(p, letter, false) && (p[2] == '\0' || isBlank(p[2])) && !insideQuotedValue(line, places, p)) {
      p[0] = ' ';
      p[1] = ' ';
      ++marked;
    }
  }
  return marked;
}

// Takes every "/m:" date that stands as an option, the last one winning. A date that does
// not parse stops the search and stays in the line. 1 when an option of this form counted.
int takeModifiedSince(const char* line, const OptionPlaces& places, char letter, UriEntry& entry,
                      const Clock& clock) {
  int counted = 0;
  for (int i = 0; i < places.count; ++i) {
    char* p = places.at[i];
    if (!isOption(p, letter, true) || insideQuotedValue(line, places, p)) continue;
    counted = 1;
    char* date = p + 3;
    FileTime time;
    if (!parseModifiedSince(time, date, clock)) break;
    std::memset(p, ' ', size_t(date - p));
    entry.modifiedSince = time;
  }
  return counted;
}

// Reads a list file in pieces of at most kListLineSize bytes, the line end kept in the
// piece; a CR LF pair at the end of a piece reads as one LF, as a C text stream gives it.
struct LineReader {
  FILE* file;
  char buffer[65536];
  size_t pos = 0;
  size_t length = 0;

  explicit LineReader(FILE* f) : file(f) {}

  // Fills piece (kListLineSize + 1 bytes) and returns its length; 0 at the end of the file.
  size_t next(char* piece) {
    size_t n = 0;
    while (n < size_t(kListLineSize)) {
      if (pos == length) {
        length = std::fread(buffer, 1, sizeof buffer, file);
        pos = 0;
        if (length == 0) break;
      }
      const size_t room = size_t(kListLineSize) - n;
      const size_t avail = length - pos < room ? length - pos : room;
      const char* start = buffer + pos;
      const char* lineEnd = static_cast<const char*>(std::memchr(start, '\n', avail));
      const size_t take = lineEnd ? size_t(lineEnd - start) + 1 : avail;
      std::memcpy(piece + n, start, take);
      n += take;
      pos += take;
      if (lineEnd) break;
    }
    if (n >= 2 && piece[n - 1] == '\n' && piece[n - 2] == '\r') {
      piece[n - 2] = '\n';
      --n;
    }
    piece[n] = '\0';
    return n;
  }

  void rewind() {
    std::rewind(file);
    pos = length = 0;
  }
};

// Writes a Referer or folder so that it reads back unchanged: bare, or in double quotes when
// it holds a character that ends a bare value (blank, tab, CR, LF) or begins with a quote. A
// quoted Referer cannot hold a quote of its own, so one is written as "%22", the same URI.
void putValue(FILE* out, const char* value, int isUri) {
  const bool quote = value[0] == '"' || findChar(value, ' ') || findChar(value, '\t') || findChar(value, '\r') ||
                     findChar(value, '\n');
  if (!quote) {
    std::fputs(value, out);
    return;
  }
  std::fputc('"', out);
  if (!isUri) {
    std::fputs(value, out);
  } else {
    for (const char* p = value; *p != '\0';) {
      const size_t n = charLength(p);
      if (*p == '"') std::fputs("%22", out);
      else std::fwrite(p, 1, n, out);
      p += n;
    }
  }
  std::fputc('"', out);
}

bool isFetched(const UriEntry& e) { return e.result == Done || e.result == NotModified; }

}  // namespace

int parseListLine(char* line, char* defaultFolder, UriEntry& entry, const Clock& clock) {
  std::memset(&entry, 0, sizeof entry);
  if (line[0] == ';') return LIST_LINE_NONE;

  // Trailing tabs, LFs, CRs and spaces go (none of them is ever a trail byte).
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r' ||
                        line[length - 1] == '\n'))
    line[--length] = '\0';

  OptionPlaces places;
  findPlaces(line, places);
  if (markIgnored(line, places, 'i') || markIgnored(line, places, 'I')) entry.result = Ignored;
  if (!takeModifiedSince(line, places, 'm', entry, clock)) takeModifiedSince(line, places, 'M', entry, clock);

  // Save folder: in the first column it is the default for the lines that follow.
  if (startsWithNoCase(line, "/s:")) {
    const OptionValue v = valueAt(line + 3);
    const size_t n = size_t(v.end - v.begin);
    if (n >= size_t(kPathSize)) return LIST_LINE_DROPPED;
    copyTextN(defaultFolder, kPathSize, v.begin, n);
    return LIST_LINE_DEFAULT_FOLDER;
  }
  if (char* p = findOptionEitherCase(line, places, 's')) {
    const OptionValue v = valueAt(p + 3);
    const size_t n = size_t(v.end - v.begin);
    if (n >= size_t(kPathSize)) return LIST_LINE_DROPPED;
    copyTextN(entry.saveFolder, sizeof entry.saveFolder, v.begin, n);
    cutOut(p, v.after);
    findPlaces(line, places);  // the places behind the cut have moved
  } else {
    copyText(entry.saveFolder, defaultFolder);
  }

  // Referer: never at the start of the line (there it is part of the URI).
  if (char* p = findOptionEitherCase(line, places, 'r')) {
    const OptionValue v = valueAt(p + 3);
    const size_t n = size_t(v.end - v.begin);
    if (n >= size_t(kUriSize)) return LIST_LINE_DROPPED;
    copyTextN(entry.referer, sizeof entry.referer, v.begin, n);
    cutOut(p, v.after);
  }

  char* uri = line;
  while (isBlank(*uri)) ++uri;
  length = std::strlen(uri);
  while (length > 0 && isBlank(uri[length - 1])) --length;
  if (length >= size_t(kUriSize)) return LIST_LINE_DROPPED;
  copyTextN(entry.uri, sizeof entry.uri, uri, length);
  return LIST_LINE_ENTRY;
}

int loadListFile(const char* fileName, UriList& list, ListEntryCheck check, void* checkContext, int maxLines,
                 const Clock& clock) {
  if (!fileName || !*fileName) return 1;
  FILE* file = openFile(fileName, "rb");
  if (!file) {
    if (!fileExists(fileName)) return 1;  // no list yet: nothing to load
    frontMessageBox(kCannotOpen, kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
    return 0;
  }
  char piece[kListLineSize + 1];
  LineReader* reader = new (std::nothrow) LineReader(file);  // its 64 KiB buffer stays off the stack
  if (!reader) {
    std::fclose(file);
    frontMessageBox("メモリの確保に失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
    return 0;
  }

  // Count first, so that the list grows once for the whole file.
  int lines = 0;
  while ((maxLines <= 0 || lines < maxLines) && reader->next(piece) > 0) ++lines;
  reader->rewind();
  if (lines > 0) {
    UriEntry room{};
    reserveEntries(list, lines, room);
  }

  int result = 1;
  char defaultFolder[kPathSize] = "";
  for (int read = 0; read < lines && reader->next(piece) > 0; ++read) {
    UriEntry entry;
    if (parseListLine(piece, defaultFolder, entry, clock) != LIST_LINE_ENTRY) continue;
    if (check && !check(checkContext)) {
      result = 0;
      break;
    }
    if (!findChar(entry.uri, '/')) continue;
    if (!appendOne(list, entry)) {
      frontMessageBox("メモリの確保に失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
      result = 0;
      break;
    }
    if (!frontAddRow(list.count - 1, 0)) {
      frontMessageBox("URIをリストに追加できません!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
      result = 0;
      break;
    }
  }
  delete reader;
  std::fclose(file);
  return result;
}

int didFileName(const char* listFile, char* out, size_t outSize) {
  const char* extension = pathExtension(listFile);
  if (!copyTextN(out, outSize, listFile, size_t(extension - listFile)) || !appendText(out, outSize, "did")) {
    if (outSize > 0) out[0] = '\0';
    return 0;
  }
  return 1;
}

int writeListLine(FILE* out, const UriEntry& entry, int withSuffix) {
  // A line that begins with ';' reads as a comment; the reader skips the blank before the URI.
  if (entry.uri[0] == ';') std::fputc(' ', out);
  std::fputs(entry.uri, out);
  if (entry.referer[0] != '\0') {
    std::fputs(" /r:", out);
    putValue(out, entry.referer, 1);
  }
  std::fputs(" /s:", out);
  putValue(out, entry.saveFolder, 0);
  if (withSuffix && entry.result == Ignored) std::fputs(" /i", out);
  std::fputs("\r\n", out);
  return std::ferror(out) ? 0 : 1;
}

int writeListFile(const char* fileName, UriList& list) {
  UriEntry* entries = lock(list);
  if (!entries) return 1;
  const int count = list.count;

  bool anyFetched = false;
  for (int i = 0; i < count && !anyFetched; ++i) anyFetched = isFetched(entries[i]);
  bool moveFetched = false;
  if (anyFetched)
    moveFetched = frontMessageBox("取得済みのURIをリストから削除しますか(Y)?", "Korvane", BOX_YESNO) == BUTTON_YES;
  if (!fileName || !*fileName) {
    unlock(list);
    return 1;
  }

  char temp[kPathSize + 8];
  FILE* out = nullptr;
  if (formatText(temp, sizeof temp, "%s.tmp", fileName)) out = openFile(temp, "wb");
  if (!out) {
    unlock(list);
    frontMessageBox(kCannotOpen, kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
    return 0;
  }
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);

  // The fetched entries go to the "did" file first; only when all of them reached it are
  // they left out of the list, so a "did" file that fails keeps them in the list.
  bool moved = false;
  if (moveFetched) {
    char didName[kPathSize + 8];
    FILE* did = didFileName(fileName, didName, sizeof didName) ? openFile(didName, "ab") : nullptr;
    if (did) {
      bool ok = true;
      for (int i = 0; i < count && ok; ++i)
        if (isFetched(entries[i])) ok = writeListLine(did, entries[i], 0) != 0;
      if (std::fclose(did) != 0) ok = false;
      moved = ok;
    }
  }

  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    if (moved && isFetched(entries[i])) continue;
    ok = writeListLine(out, entries[i], 1) != 0;
  }
  unlock(list);
  if (std::fclose(out) != 0) ok = false;
  if (ok && replaceFile(temp, fileName)) return 1;
  deleteFile(temp);
  frontMessageBox(kCannotOpen, kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
  return 0;
}
