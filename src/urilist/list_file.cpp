// Reading and writing list files. A line is taken apart in place: the options are found,
// their values copied out and the option text blanked or cut, and what is left is the URI.
// Lines that give no entry are kept and written back where they stood. The write-back goes
// to a new file that is renamed over the old list only when complete.
#include "urilist/list_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/command_line.h"
#include "config/paths.h"
#include "front/front.h"
#include "platform/charset.h"
#include "platform/codepage.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

const char kCannotOpen[] = "リストファイルが開けません!";
const char kNoMemory[] = "メモリの確保に失敗しました!";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the option at p stands where an option may: at the start of the line or after a
// blank. (A trail byte of a multibyte character is never a blank, so p[-1] is safe to test.)
bool atStartOrAfterBlank(const char* line, const char* p) { return p == line || isBlank(p[-1]); }

// The closing quote of a quoted value whose text starts at from (just behind the opening
// quote): the first double quote that is not one of a pair, since two double quotes inside
// a quoted value stand for one. Null when the value runs to the end of the line.
//   a"b    -> the quote after a      a""b"  -> the last quote      a""    -> null
const char* closingQuote(const char* from) {
  for (const char* q = findChar(from, '"'); q; q = findChar(q + 2, '"'))
    if (q[1] != '"') return q;
  return nullptr;
}
char* closingQuote(char* from) { return const_cast<char*>(closingQuote(static_cast<const char*>(from))); }

// Where an option's value lies: a quoted value from after its opening quote to the closing
// one (or the end of the line), a bare one up to the first tab, CR, LF or space.
struct OptionValue {
  char* begin;
  char* end;
  char* after;  // the first character behind the value (and its closing quote)
  bool quoted;
};

OptionValue valueAt(char* v) {
  if (*v == '"') {
    char* close = closingQuote(v + 1);
    if (close) return OptionValue{v + 1, close, close + 1, true};
    char* end = v + 1 + std::strlen(v + 1);
    return OptionValue{v + 1, end, end, true};
  }
  char* end = v;
  while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') end += charLength(end);
  return OptionValue{v, end, end, false};
}

// Copies a value into out (size bytes), a pair of double quotes inside a quoted value
// becoming one. False when it does not fit (out is then not to be used).
bool copyValue(char* out, size_t size, const OptionValue& v) {
  size_t n = 0;
  for (const char* p = v.begin; p < v.end; ++p) {
    if (n + 1 >= size) return false;
    out[n++] = *p;
    if (v.quoted && *p == '"' && p + 1 < v.end && p[1] == '"') ++p;
  }
  out[n] = '\0';
  return true;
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
    if (*p == '"')
      places.quotes = true;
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
    const char* close = closingQuote(p + 4);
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
int takeModifiedSince(const char* line, const OptionPlaces& places, char letter, UriEntry& entry, const Clock& clock) {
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

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// Reads a list file line by line, whole lines of any length, without their line end (LF or
// CR LF). A UTF-8 byte-order mark at the start of the file is skipped: it belongs to no line
// (utf8Mark says it was there).
struct LineReader {
  FILE* file;
  char buffer[65536];
  size_t pos = 0;
  size_t length = 0;
  bool atStart = true;
  bool utf8Mark = false;

  explicit LineReader(FILE* f) : file(f) {}

  // The next line into line; false at the end of the file. May throw std::bad_alloc.
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos == length) {
        length = std::fread(buffer, 1, sizeof buffer, file);
        pos = 0;
        if (atStart && length >= 3 && std::memcmp(buffer, kUtf8Mark, 3) == 0) {
          pos = 3;
          utf8Mark = true;
        }
        atStart = false;
        if (length == 0) break;
        if (pos == length) continue;
      }
      const char* start = buffer + pos;
      const char* lineEnd = static_cast<const char*>(std::memchr(start, '\n', length - pos));
      const size_t take = lineEnd ? size_t(lineEnd - start) : length - pos;
      line.append(start, take);
      any = true;
      pos += lineEnd ? take + 1 : take;
      if (lineEnd) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
    return any;
  }

  void rewind() {
    std::rewind(file);
    pos = length = 0;
    atStart = true;
  }
};

// Appends a Referer or folder so that it reads back unchanged: bare, or in double quotes
// when it holds a character that ends a bare value (blank, tab, CR, LF) or a double quote,
// which inside the quotes is doubled (the reader takes two as one).
void putValue(std::string& out, const char* value) {
  const bool quote = findChar(value, '"') || findChar(value, ' ') || findChar(value, '\t') || findChar(value, '\r') ||
                     findChar(value, '\n');
  if (!quote) {
    out += value;
    return;
  }
  out += '"';
  for (const char* p = value; *p != '\0';) {
    const size_t n = charLength(p);
    if (*p == '"')
      out += "\"\"";
    else
      out.append(p, n);
    p += n;
  }
  out += '"';
}

bool isFetched(const UriEntry& e) { return e.result == Done || e.result == NotModified; }

// A line the load could not take as an entry, or one a write-back kept because it was added
// to the file during the run, for the log.
struct UntakenLine {
  int number;
  const char* why;
};

// The lines of a text, each as often as it stands there, in little more memory than the text:
// one after the other in one block, found through an index sorted by their text. A list of
// many entries is held by the list itself once; this stays small beside it.
class LineCounts {
 public:
  void clear() {
    std::string().swap(text_);
    std::vector<size_t>().swap(starts_);
    std::vector<uint32_t>().swap(order_);
    std::vector<bool>().swap(taken_);
  }
  // Room for lines of bytes bytes in all (a hint).
  void reserve(size_t bytes) { text_.reserve(bytes); }
  // Adds a line; seal() makes the lines findable.
  void add(std::string_view line) {
    starts_.push_back(text_.size());
    text_.append(line);
  }
  void seal() {
    order_.resize(starts_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return at(a) < at(b); });
    taken_.assign(order_.size(), false);
  }
  // Takes one standing of line not taken yet: false when there is none.
  bool take(std::string_view line) {
    auto first =
        std::lower_bound(order_.begin(), order_.end(), line, [&](uint32_t i, std::string_view l) { return at(i) < l; });
    for (; first != order_.end() && at(*first) == line; ++first) {
      if (taken_[*first]) continue;
      taken_[*first] = true;
      return true;
    }
    return false;
  }
  void untakeAll() { taken_.assign(order_.size(), false); }

 private:
  std::string_view at(uint32_t i) const {
    const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
    return std::string_view(text_).substr(starts_[i], end - starts_[i]);
  }
  std::string text_;
  std::vector<size_t> starts_;
  std::vector<uint32_t> order_;
  std::vector<bool> taken_;
};

struct ListFileState {
  std::string fileName;  // the file loaded last (also when it did not exist)
  std::vector<KeptLines> groups;
  std::vector<UntakenLine> untaken;
  // Every line of the file as it was loaded (or written back last), with how often it
  // stands there, so that the write-back tells the lines added meanwhile.
  LineCounts lines;
  bool utf8Mark = false;   // the file is UTF-8 with its mark, and is written back so
  std::vector<int> added;  // the line numbers the last write-back kept as added meanwhile
};
ListFileState listFileState;

// Whether the list file's text must be converted to and from the program's: a UTF-8 file
// in a build whose texts are code page 932.
bool convertsText(const ListFileState& state) { return state.utf8Mark && kProgramCodePage != CODEPAGE_UTF8; }

// The program text of a line of a UTF-8 file; false when it holds a character the program's
// code page has no form for.
bool toProgramText(const std::string& line, std::string& out) {
  out.assign(line.size() + 1, '\0');
  size_t length = 0;
  if (!line.empty() &&
      !convertCodePage(CODEPAGE_UTF8, kProgramCodePage, line.data(), line.size(), &out[0], out.size(), length))
    return false;
  out.resize(length);
  return true;
}

// Appends a line of program text to the file's text, converted to UTF-8 when the file is
// (a code page 932 character takes at most three bytes there). Every code page 932 text
// converts; should one not, it goes as it is rather than not at all.
void putFileText(std::string& out, const std::string& line, bool convert) {
  if (!convert || line.empty()) {
    out += line;
    return;
  }
  std::string utf8(line.size() * 3 + 1, '\0');
  size_t length = 0;
  if (convertCodePage(kProgramCodePage, CODEPAGE_UTF8, line.data(), line.size(), &utf8[0], utf8.size(), length))
    out.append(utf8.data(), length);
  else
    out += line;
}

// Counts the lines of text from offset from (ending in "\r\n" or "\n") into lines.
void countLines(const std::string& text, size_t from, LineCounts& lines) {
  lines.clear();
  lines.reserve(text.size() - from);
  for (size_t at = from; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    lines.add(std::string_view(text).substr(at, stop - at));
    at = end + 1;
  }
  lines.seal();
}

}  // namespace

int parseListLine(char* line, char* defaultFolder, UriEntry& entry, const Clock& clock, const char** why) {
  std::memset(&entry, 0, sizeof entry);
  const char* ignoredWhy;
  if (!why) why = &ignoredWhy;
  *why = nullptr;
  if (line[0] == ';') return LIST_LINE_NONE;

  // Trailing tabs, LFs, CRs and spaces go (none of them is ever a trail byte).
  size_t length = std::strlen(line);
  while (length > 0 &&
         (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r' || line[length - 1] == '\n'))
    line[--length] = '\0';

  OptionPlaces places;
  findPlaces(line, places);
  if (markIgnored(line, places, 'i') || markIgnored(line, places, 'I')) entry.result = Ignored;
  if (!takeModifiedSince(line, places, 'm', entry, clock)) takeModifiedSince(line, places, 'M', entry, clock);
  // A blanked date leaves a blank before what followed it, which may be an option now.
  findPlaces(line, places);

  // Save folder: in the first column it is the default for the lines that follow.
  if (startsWithNoCase(line, "/s:")) {
    char folder[kPathSize];
    if (!copyValue(folder, sizeof folder, valueAt(line + 3))) {
      *why = "its save folder is longer than 291 bytes";
      return LIST_LINE_DROPPED;
    }
    copyText(defaultFolder, kPathSize, folder);
    return LIST_LINE_DEFAULT_FOLDER;
  }
  if (char* p = findOptionEitherCase(line, places, 's')) {
    const OptionValue v = valueAt(p + 3);
    if (!copyValue(entry.saveFolder, sizeof entry.saveFolder, v)) {
      *why = "its save folder is longer than 291 bytes";
      return LIST_LINE_DROPPED;
    }
    cutOut(p, v.after);
    findPlaces(line, places);  // the places behind the cut have moved
  } else {
    copyText(entry.saveFolder, defaultFolder);
  }

  // Referer: never at the start of the line (there it is part of the URI).
  if (char* p = findOptionEitherCase(line, places, 'r')) {
    const OptionValue v = valueAt(p + 3);
    if (!copyValue(entry.referer, sizeof entry.referer, v)) {
      *why = "its Referer is longer than 1023 bytes";
      return LIST_LINE_DROPPED;
    }
    cutOut(p, v.after);
  }

  char* uri = line;
  while (isBlank(*uri)) ++uri;
  length = std::strlen(uri);
  while (length > 0 && isBlank(uri[length - 1])) --length;
  // A URI written in double quotes is taken without them.
  if (length >= 2 && uri[0] == '"' && uri[length - 1] == '"') {
    ++uri;
    length -= 2;
  }
  if (length >= size_t(kUriSize)) {
    *why = "its URI is longer than 1023 bytes";
    return LIST_LINE_DROPPED;
  }
  copyTextN(entry.uri, sizeof entry.uri, uri, length);
  return LIST_LINE_ENTRY;
}

void tellListCannotBeOpened() {
  frontMessageBox(kCannotOpen, kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
}

int listFolderExists(const char* fileName) {
  const size_t folderLength = size_t(pathFileName(fileName) - fileName);
  std::string folder(fileName, folderLength);
  if (folderLength > 1 && folder.back() == kPathSeparator && folder[folderLength - 2] != ':') folder.pop_back();
  return folder.empty() || isFolder(folder.c_str()) ? 1 : 0;
}

namespace {

// Counts the lines to load (at most maxLines when above 0) into the kept line counts, so that
// the list grows once for the whole file; the reader is rewound for the load.
int countListLines(LineReader& reader, int maxLines, ListFileState& kept) {
  std::string line;
  int lines = 0;
  kept.lines.clear();
  while ((maxLines <= 0 || lines < maxLines) && reader.next(line)) {
    ++lines;
    kept.lines.add(line);
  }
  kept.lines.seal();
  kept.utf8Mark = reader.utf8Mark;
  reader.rewind();
  return lines;
}

enum LineUse : int { LINE_KEEP, LINE_TAKE, LINE_STOP };

// What one line of the file gives: an entry (LINE_TAKE, entry filled), a line kept as it is
// (why says the fault, null for comments, blank lines and default folders), or the end of the
// load when the entry check refused (LINE_STOP). The lines of a UTF-8 file are taken apart in
// the program's text.
int useListLine(const std::string& line, bool convert, char* defaultFolder, UriEntry& entry, const Clock& clock,
                ListEntryCheck check, void* checkContext, const char*& why) {
  why = nullptr;
  std::string converted;
  const std::string* text = &line;
  if (convert) {
    if (!toProgramText(line, converted)) {
      why = "it holds a character that the program's code page cannot hold";
      return LINE_KEEP;
    }
    text = &converted;
  }
  if (text->size() > size_t(kListLineSize)) {
    why = "the line is longer than 2355 bytes";
    return LINE_KEEP;
  }
  char piece[kListLineSize + 1];
  std::memcpy(piece, text->data(), text->size());
  piece[text->size()] = '\0';
  if (parseListLine(piece, defaultFolder, entry, clock, &why) != LIST_LINE_ENTRY) return LINE_KEEP;
  if (check && !check(checkContext)) return LINE_STOP;
  if (findChar(entry.uri, '/')) return LINE_TAKE;
  if (entry.uri[0] != '\0')
    why = "its URI holds no '/'";
  else if (text->find_first_not_of(" \t") != std::string::npos)
    why = "it holds no URI";
  return LINE_KEEP;
}

// Adds an entry of the file to the list with its row. 0 after the message that ends the load.
int addListEntry(UriList& list, const UriEntry& entry) {
  if (!appendOne(list, entry)) {
    frontMessageBox(kNoMemory, kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    return 0;
  }
  if (!frontAddRow(list.count - 1, 0)) {
    frontMessageBox("URIをリストに追加できません!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    return 0;
  }
  return 1;
}

// Loads the lines of the open file into list. 0 when the load ended early (its message shown).
int loadLines(LineReader& reader, UriList& list, ListEntryCheck check, void* checkContext, int maxLines,
              const Clock& clock) {
  ListFileState& kept = listFileState;
  const int lines = countListLines(reader, maxLines, kept);
  if (lines > 0) {
    UriEntry room{};
    reserveEntries(list, lines, room);
  }
  char defaultFolder[kPathSize] = "";
  bool groupOpen = false;  // the last group of kept lines still takes lines
  std::string anchor;      // the URI of the entry the next kept line follows
  bool anchored = false;
  std::string line;
  for (int number = 1; number <= lines && reader.next(line); ++number) {
    UriEntry entry;
    const char* why = nullptr;
    const int use = useListLine(line, convertsText(kept), defaultFolder, entry, clock, check, checkContext, why);
    if (use == LINE_STOP) return 0;
    if (use == LINE_KEEP) {
      // Comments, blank lines, default folders and lines the entry rules refuse stay in the
      // file as they are, after the entry before them.
      if (!groupOpen) kept.groups.push_back(KeptLines{anchored, anchor, {}});
      groupOpen = true;
      kept.groups.back().lines.push_back(line);
      if (why) kept.untaken.push_back(UntakenLine{number, why});
      continue;
    }
    if (!addListEntry(list, entry)) return 0;
    anchored = true;
    anchor = entry.uri;
    groupOpen = false;
  }
  return 1;
}

}  // namespace

int loadListFile(const char* fileName, UriList& list, ListEntryCheck check, void* checkContext, int maxLines,
                 const Clock& clock) {
  if (!fileName || !*fileName) return 1;
  try {
    // A list that is missing now is this run's all the same: what the user puts there while
    // the run goes on is added to it.
    listFileState = ListFileState{};
    listFileState.fileName = fileName;
  } catch (const std::bad_alloc&) {
    frontMessageBox(kNoMemory, kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    return 0;
  }
  FILE* file = openFile(fileName, "rb");
  if (!file) {
    if (!fileExists(fileName)) {
      // No list yet: nothing to load. In a folder that is not there the list can never be
      // written either, which is said now rather than when the window closes.
      if (!listFolderExists(fileName)) tellListCannotBeOpened();
      return 1;
    }
    tellListCannotBeOpened();
    return 0;
  }
  LineReader* reader = new (std::nothrow) LineReader(file);  // its 64 KiB buffer stays off the stack
  if (!reader) {
    std::fclose(file);
    frontMessageBox(kNoMemory, kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    return 0;
  }
  int result = 1;
  try {
    result = loadLines(*reader, list, check, checkContext, maxLines, clock);
  } catch (const std::bad_alloc&) {
    frontMessageBox(kNoMemory, kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    result = 0;
  }
  delete reader;
  std::fclose(file);
  return result;
}

void reportUntakenListLines(UntakenLineSink sink, void* context) {
  for (const UntakenLine& u : listFileState.untaken) sink(context, listFileState.fileName.c_str(), u.number, u.why);
  listFileState.untaken.clear();
}

void resetListFileState() { listFileState = ListFileState{}; }

int didFileName(const char* listFile, char* out, size_t outSize) {
  const char* extension = pathExtension(listFile);
  if (!copyTextN(out, outSize, listFile, size_t(extension - listFile)) || !appendText(out, outSize, "did")) {
    if (outSize > 0) out[0] = '\0';
    return 0;
  }
  return 1;
}

void appendListLine(std::string& out, const UriEntry& entry, int withSuffix) {
  // A line that begins with ';' reads as a comment; the reader skips the blank before the URI.
  if (entry.uri[0] == ';') out += ' ';
  // A URI with blanks at its edges, or one enclosed in quotes of its own, goes inside one more
  // pair of quotes: the reader trims blanks and then takes one enclosing pair off.
  const size_t uriLength = std::strlen(entry.uri);
  const bool wrap = uriLength > 0 && (isBlank(entry.uri[0]) || isBlank(entry.uri[uriLength - 1]) ||
                                      (uriLength >= 2 && entry.uri[0] == '"' && entry.uri[uriLength - 1] == '"'));
  if (wrap) out += '"';
  out += entry.uri;
  if (wrap) out += '"';
  if (entry.referer[0] != '\0') {
    out += " /r:";
    putValue(out, entry.referer);
  }
  out += " /s:";
  putValue(out, entry.saveFolder);
  if (withSuffix && entry.result == Ignored) out += " /i";
  out += "\r\n";
}

namespace {

// The lines of fileName as it is now that its last load (or write-back) did not hold, in
// their order, with their numbers: what the user added while the run went on. None when
// the file was not the one loaded or cannot be read.
void linesAddedSince(const char* fileName, ListFileState& state, std::vector<std::string>& added,
                     std::vector<int>& numbers) {
  added.clear();
  numbers.clear();
  if (state.fileName != fileName) return;
  FILE* file = openFile(fileName, "rb");
  if (!file) return;
  LineReader* reader = new (std::nothrow) LineReader(file);
  if (reader) {
    // Each line the file held is taken once as it is met; the marks go afterwards.
    std::string line;
    for (int number = 1; reader->next(line); ++number) {
      if (state.lines.take(line)) continue;
      added.push_back(line);
      numbers.push_back(number);
    }
    state.lines.untakeAll();
    delete reader;
  }
  std::fclose(file);
}

// Whether a file that is appended to needs a line break first: it has bytes and its last
// one is not a line feed (a line cut short, or one written without its end).
bool endsWithoutLineBreak(const char* path) {
  FILE* file = openFile(path, "rb");
  if (!file) return false;
  const bool open = std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) != '\n';
  std::fclose(file);
  return open;
}

}  // namespace

std::string didFileText(EntryRange entries, const ListTextForm& form, bool newFile, bool breakFirst) {
  std::string text;
  if (newFile && form.utf8Mark) text += kUtf8Mark;  // a new "did" file of a UTF-8 list is UTF-8 too
  if (breakFirst) text += "\r\n";
  std::string line;
  for (const UriEntry& e : entries) {
    if (!isFetched(e)) continue;
    line.clear();
    appendListLine(line, e, 0);
    putFileText(text, line, form.convert);
  }
  return text;
}

namespace {

// The kept groups by the URI they followed, each list in file order with the next one to
// place, so that finding an entry's group does not walk every group.
struct Followers {
  std::vector<size_t> groups;
  size_t next = 0;
};
using FollowersByUri = std::unordered_map<std::string, Followers>;

// The group to place after an entry: the first one still unplaced that followed its URI, or
// the same URI without a local name appended since ("<name>" after a title rename): the URI
// up to a '<'. -1 when none.
long takeFollower(FollowersByUri& byAnchor, const char* uri) {
  Followers* first = nullptr;
  for (const char* end = uri;; ++end) {
    if (*end != '\0' && *end != '<') continue;
    auto found = byAnchor.find(std::string(uri, size_t(end - uri)));
    if (found != byAnchor.end()) {
      Followers& f = found->second;
      if (f.next < f.groups.size() && (!first || f.groups[f.next] < first->groups[first->next])) first = &f;
    }
    if (*end == '\0') break;
  }
  return first ? long(first->groups[first->next++]) : -1;
}

}  // namespace

std::string listFileText(EntryRange entries, const std::vector<KeptLines>& groups,
                         const std::vector<std::string>& added, const ListTextForm& form, bool leaveFetched) {
  std::string text;
  std::string line;
  if (!form.convert) {
    // The text's size first, so that it is made in one piece of memory: growing it by doubling
    // would hold it twice for a moment, which for a long list is more than all else it needs.
    size_t size = form.utf8Mark ? 3 : 0;
    for (const UriEntry& e : entries) {
      if (leaveFetched && isFetched(e)) continue;
      line.clear();
      appendListLine(line, e, 1);
      size += line.size();
    }
    for (const KeptLines& group : groups)
      for (const std::string& kept : group.lines) size += kept.size() + 2;
    for (const std::string& kept : added) size += kept.size() + 2;
    text.reserve(size);
  }
  if (form.utf8Mark) text += kUtf8Mark;
  std::vector<bool> used(groups.size(), false);
  auto putLines = [&](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      text += line;
      text += "\r\n";
    }
  };
  auto putGroup = [&](size_t g) {
    used[g] = true;
    putLines(groups[g].lines);
  };
  FollowersByUri byAnchor;
  for (size_t g = 0; g < groups.size(); ++g) {
    const KeptLines& group = groups[g];
    if (group.atEnd) continue;
    if (group.anchored)
      byAnchor[group.anchor].groups.push_back(g);
    else
      putGroup(g);  // the lines before the first entry
  }
  for (const UriEntry& e : entries) {
    if (!(leaveFetched && isFetched(e))) {
      line.clear();
      appendListLine(line, e, 1);
      putFileText(text, line, form.convert);
    }
    const long follower = takeFollower(byAnchor, e.uri);
    if (follower >= 0) putGroup(size_t(follower));
  }
  // Those whose entry is gone go to the end; lines put into the file while the run went on
  // (an editor beside the window) stay, after everything else, as they are.
  for (size_t g = 0; g < groups.size(); ++g)
    if (!used[g]) putGroup(g);
  putLines(added);
  return text;
}

namespace {

// Appends the fetched entries to the "did" file of fileName in one write, its lock held (the
// caller releases it) so that the append can be undone should the list fail. Lists of one
// name stem share a "did" file: their runs append one after the other, so the text of one
// never lands inside another's (the system's append alone does not promise that for a large
// write everywhere). Without the lock it is still appended. 1 when every entry reached it.
bool moveToDidFile(const char* fileName, UriList& list, const ListTextForm& form, char* didName, size_t didNameSize,
                   FileLock& didLock, uint64_t& didSizeBefore) {
  if (!didFileName(fileName, didName, didNameSize)) return false;
  takeFileLock(didName, 10000, didLock);
  uint64_t didSize = 0;
  const bool didEmpty = !fileSize(didName, didSize) || didSize == 0;
  const bool breakFirst = !didEmpty && endsWithoutLineBreak(didName);
  std::string didText;
  if (lookAtAllEntries(list, [&](const UriEntry* entries, int32_t count) {
        didText = didFileText(EntryRange(entries, size_t(count)), form, didEmpty, breakFirst);
      }) < 0)
    return false;
  return appendToFileDurably(didName, didText.data(), didText.size(), &didSizeBefore);
}

}  // namespace

int writeListFile(const char* fileName, UriList& list) {
  // The texts are made from the list's block in place, each within one look at it; nothing
  // stays pinned while the question is asked or the files are written. A long list is thus
  // never held twice.
  bool anyFetched = false;
  const int32_t count = lookAtAllEntries(list, [&](const UriEntry* entries, int32_t n) {
    for (int32_t i = 0; i < n && !anyFetched; ++i) anyFetched = isFetched(entries[i]);
  });
  if (count < 0 || (count == 0 && list.capacity == 0)) return LIST_WRITTEN;  // cannot be pinned, or never held an entry
  // A list its owner made read-only is left as it is; nothing is asked or moved either.
  if (fileName && *fileName && fileIsReadOnly(fileName)) return LIST_NOT_WRITTEN_BACK;

  bool moveFetched = false;
  if (anyFetched)
    moveFetched = frontMessageBox("取得済みのURIをリストから削除しますか(Y)?", "Korvane",
                                  BOX_YESNO | BOX_KIND_QUESTION) == BUTTON_YES;
  if (!fileName || !*fileName) return LIST_WRITTEN;

  ListFileState& state = listFileState;
  const bool keepLines = state.fileName == fileName;
  const ListTextForm form{keepLines && convertsText(state), keepLines && state.utf8Mark};

  // The new list's file is made before anything is appended to the "did" file: a list that
  // cannot be written keeps its fetched entries, and they must not reach the "did" file then
  // (the next run would append them a second time).
  char temp[kPathSize + 64];
  FILE* out = createTempBeside(fileName, temp, sizeof temp);
  if (!out) {
    tellListCannotBeOpened();
    return LIST_WRITE_FAILED;
  }
  // The fetched entries go to the "did" file first; only when all of them reached it are they
  // left out of the list, so a "did" file that fails keeps them in the list: each entry ends
  // in one of the two files, never both.
  char didName[kPathSize + 8];
  FileLock didLock;
  uint64_t didSizeBefore = 0;
  const bool moved =
      moveFetched && moveToDidFile(fileName, list, form, didName, sizeof didName, didLock, didSizeBefore);

  std::vector<std::string> added;
  std::vector<int> addedNumbers;
  linesAddedSince(fileName, state, added, addedNumbers);
  static const std::vector<KeptLines> kNoGroups;
  std::string text;
  const bool made =
      lookAtAllEntries(list, [&](const UriEntry* entries, int32_t n) {
        text = listFileText(EntryRange(entries, size_t(n)), keepLines ? state.groups : kNoGroups, added, form, moved);
      }) >= 0;
  if (!made) {
    // No memory for the text: the temp file goes, the list stays as it was.
    std::fclose(out);
    deleteFile(temp);
  }
  if (made && finishTempFile(out, temp, fileName, text.data(), text.size())) {
    releaseFileLock(didLock);
    if (keepLines) {
      // What was written is what the file holds now; the added lines are kept from now on.
      countLines(text, form.utf8Mark ? 3 : 0, state.lines);
      if (!added.empty()) state.groups.push_back(KeptLines{false, std::string(), added, true});
      state.added = addedNumbers;
    }
    return LIST_WRITTEN;
  }
  if (moved) cutFileBack(didName, didSizeBefore);  // the entries stay in the old list only
  releaseFileLock(didLock);
  tellListCannotBeOpened();
  return LIST_WRITE_FAILED;
}

void reportAddedListLines(UntakenLineSink sink, void* context) {
  for (int number : listFileState.added) sink(context, listFileState.fileName.c_str(), number, nullptr);
  listFileState.added.clear();
}
