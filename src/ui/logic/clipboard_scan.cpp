// The clipboard text scan: the URI start and end rules, the name proposal and the loop that
// offers each URI to the save dialog and appends it to the list.
#include "ui/logic/clipboard_scan.h"

#include <cstring>

#include "app/settings.h"
#include "config/fetch_options.h"
#include "front/front.h"
#include "text/text.h"
#include "ui/logic/save_as_rules.h"
#include "urilist/uri_list.h"

namespace {

bool startsUri(char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' ' || c == '"'; }
bool endsUri(char c) { return c == '"' || c == '>' || c == '\r' || c == '\n'; }
bool trimmedFromEnd(char c) { return startsUri(c) || c == '>'; }

// Whether the scheme text of length n right before offset at (the "://") begins a URI.
bool schemeBefore(const char* text, size_t at, const char* scheme, size_t n, CodePage cp) {
  if (at < n) return false;
  const size_t begin = at - n;
  if (compareNoCaseN(text + begin, scheme, n, cp) != 0) return false;
  return begin == 0 || startsUri(text[begin - 1]);
}

}  // namespace

int findUri(const char* text, size_t total, size_t pos, FoundUri& found, CodePage cp) {
  while (pos < total) {
    const char* mark = findText(text + pos, "://", cp);
    if (!mark) return 0;
    const size_t at = static_cast<size_t>(mark - text);
    size_t start;
    if (schemeBefore(text, at, "http", 4, cp))
      start = at - 4;
    else if (schemeBefore(text, at, "https", 5, cp))
      start = at - 5;
    else {
      pos = at + 3;
      continue;
    }
    size_t end = at + 3;
    while (text[end] != '\0' && !endsUri(text[end])) end += charLength(text + end, cp);
    size_t cut = end;
    while (cut > at + 3 && trimmedFromEnd(text[cut - 1])) --cut;
    found.start = start;
    found.length = cut - start;
    found.next = cut < total ? cut + 1 : total;
    return 1;
  }
  return 0;
}

int nameRoom(size_t uriLength, const char* lastFolder) {
  // The sums are signed because either can go below zero. A URI of 40 bytes and a folder of 20
  // give 981 and 238, so 238; a folder of 260 gives -2, and callers must take zero or less as no
  // room.
  const long a = 1021 - static_cast<long>(uriLength);
  const long b = 258 - static_cast<long>(std::strlen(lastFolder));
  return static_cast<int>(a < b ? a : b);
}

void proposeName(const char* uri, int room, char* name, int* rename, CodePage cp) {
  name[0] = '\0';
  const char* segment = lastSegment(uri, cp);
  // P: the segment before the last one.
  const char* previous = uri;
  for (const char* p = uri; p < segment - 1; p += charLength(p, cp))
    if (*p == '/') previous = p + 1;
  const size_t previousLength = segment > previous ? static_cast<size_t>(segment - 1 - previous) : 0;

  if (segment[0] == '\0' || segment[0] == '?') {
    *rename = 1;
    if (room - 4 <= 0) return;
    std::string part(previous, previousLength);
    const size_t keep = cutLength(part.c_str(), static_cast<size_t>(room - 4), cp);
    std::memcpy(name, part.data(), keep);
    std::memcpy(name + keep, ".htm", 5);
    return;
  }
  const char* question = findChar(segment, '?', cp);
  *rename = question ? 0 : 1;
  const std::string bare(segment, question ? static_cast<size_t>(question - segment) : std::strlen(segment));
  const long excess = static_cast<long>(bare.size()) - room;
  if (!question && excess <= 0) {
    copyText(name, kUriSize, bare.c_str(), cp);
    return;
  }
  const char* dot = findLastChar(bare.c_str(), '.', cp);
  if (dot) {
    const size_t baseLength = static_cast<size_t>(dot - bare.c_str());
    const char* extension = dot + 1;
    const long extensionLength = static_cast<long>(std::strlen(extension));
    // The extension is cut to 3 bytes and the base gives up the rest. For abcdefgh.jpeg with a
    // room of 10, excess is 3 and shorten is 3 - 4 + 4 = 3, which leaves abcde.jpe, 9 bytes. If
    // nothing of the base would be left, the plain cut below is used.
    const long shorten = excess - extensionLength + 4;
    if (excess - extensionLength + 3 > 0 && static_cast<long>(baseLength) - shorten > 0) {
      const std::string base(bare, 0, baseLength);
      size_t keep = cutLength(base.c_str(), static_cast<size_t>(static_cast<long>(baseLength) - shorten), cp);
      std::memcpy(name, base.data(), keep);
      name[keep++] = '.';
      const size_t extensionKeep = cutLength(extension, 3, cp);
      std::memcpy(name + keep, extension, extensionKeep);
      name[keep + extensionKeep] = '\0';
      return;
    }
  }
  if (room <= 0) return;
  const size_t keep = cutLength(bare.c_str(), static_cast<size_t>(room), cp);
  std::memcpy(name, bare.data(), keep);
  name[keep] = '\0';
}

int scanClipboardText(const char* text, SaveAsCall saveAs, int (*shiftHeld)(), CodePage cp) {
  int added = 0;
  int saveAll = 0;
  char folder[kPathSize] = "";
  char referer[kUriSize] = "";
  FoundUri found;
  size_t pos = 0;
  const size_t total = std::strlen(text);
  while (findUri(text, total, pos, found, cp)) {
    pos = found.next;
    // One byte is kept for the terminator in uri. pos has already moved on, so the skip cannot
    // repeat.
    if (found.length > kUriSize - 1) continue;
    // The text stays as it is, so the next URI's start is judged by the real character before it.
    char uri[kUriSize];
    std::memcpy(uri, text + found.start, found.length);
    uri[found.length] = '\0';
    copyText(scratchEntry.uri, uri);
    // Shift is tested anew for each URI: while it is held, the URI becomes a referer candidate and
    // not an entry.
    if (shiftHeld && shiftHeld()) {
      addRefererCandidate(uri);
      continue;
    }
    const char* segment = lastSegment(uri, cp);
    const int room = nameRoom(found.length, persistentSettings.lastFolder);
    char name[kUriSize];
    int rename = 0;
    proposeName(uri, room, name, &rename, cp);
    if (!saveAll) {
      const int answer = saveAs ? saveAs(segment, name, SAVE_AS_CLIPBOARD, &rename) : SAVE_AS_CANCEL;
      if (answer == SAVE_AS_CANCEL_ALL) break;
      if (answer == SAVE_AS_CANCEL) continue;
      // From here on no dialog appears: later URIs take this folder and referer, and their name is
      // the last segment cut to the room, query included, in place of the proposed one.
      if (answer == SAVE_AS_SAVE_ALL) saveAll = 1;
      copyText(folder, scratchEntry.saveFolder);
      copyText(referer, scratchEntry.referer);
      // The dialog worked in the scratch entry; the URI is this one.
      copyText(scratchEntry.uri, uri);
    } else {
      name[0] = '\0';
      if (room > 0) {
        const size_t keep = cutLength(segment, static_cast<size_t>(room), cp);
        std::memcpy(name, segment, keep);
        name[keep] = '\0';
      }
    }
    appendNameMarker(scratchEntry.uri, name, rename, cp);
    copyText(scratchEntry.saveFolder, folder);
    copyText(scratchEntry.referer, referer);
    // scratchEntry is reused for every URI, so values left from earlier use are cleared before it
    // is appended.
    scratchEntry.result = 0;
    scratchEntry.httpStatus = 0;
    scratchEntry.modifiedSince = FileTime{0, 0};
    if (!appendOne(uriList, scratchEntry)) {
      frontMessageBox("メモリの確保に失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
      break;
    }
    // Entries are counted, so one whose row cannot be added still counts. The new entry is the
    // last, hence the row index count - 1.
    ++added;
    if (!frontAddRow(uriList.count.load() - 1, 0))
      frontMessageBox("URIをリストに追加できません!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
  }
  return added;
}
