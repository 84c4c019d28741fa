// The save dialog's decisions and memory, kept apart from the dialog so both builds test them.
#include "ui/logic/save_as_rules.h"

#include <cstdio>
#include <cstring>

#include "config/paths.h"
#include "text/text.h"

// Holds the save dialog's state for the run and does its text work on filters, folders and names.
// addRefererCandidate packs URIs into that state; the other functions work on the caller's
// buffers. splitNameMarker takes a marker off a URI into a name and rename flag, and
// appendNameMarker writes one from them.
SaveAsState saveAsState;

void resetSaveAsState() { std::memset(&saveAsState, 0, sizeof saveAsState); }

int addRefererCandidate(const char* uri) {
  // Set even when the URI is then dropped for lack of room.
  saveAsState.attachReferer = 1;
  const size_t len = std::strlen(uri) + 1;
  if (saveAsState.candidateFill + len > sizeof saveAsState.candidates) return 0;
  std::memcpy(saveAsState.candidates + saveAsState.candidateFill, uri, len);
  saveAsState.candidateFill += static_cast<uint32_t>(len);
  return 1;
}

size_t makeSaveFilter(const char* fileName, char* filter, size_t filterSize, char* pattern, size_t patternSize) {
  const char* extension = pathExtension(fileName);
  int n;
  if (*extension) {
    // Each %c writes a zero byte that snprintf counts, so n spans both texts: "a.zip" gives "zip
    // files", "*.zip" and their zeros, n = 16, and 17 is returned.
    n = std::snprintf(filter, filterSize, "%s files%c*.%s%c", extension, '\0', extension, '\0');
    if (!formatText(pattern, patternSize, "*.%s", extension)) return 0;
  } else {
    n = std::snprintf(filter, filterSize, "%s file%c*.*%c", fileName, '\0', '\0');
    if (!copyText(pattern, patternSize, "*.*")) return 0;
  }
  if (n < 0 || static_cast<size_t>(n) >= filterSize) return 0;
  return static_cast<size_t>(n) + 1;  // snprintf's terminator ends the list
}

void finishSaveAs(char* path, size_t nameOffset, const char* segment, char* name, int rename, char* lastFolder,
                  CodePage cp) {
  const size_t pathLength = std::strlen(path);
  if (nameOffset > pathLength) nameOffset = pathLength;
  // Points into path, so the name must be copied out before the cut below: for a drive root that
  // cut lands on its first byte.
  const char* chosen = path + nameOffset;
  // An empty proposal stays empty when the choice differs from the segment only in case; the
  // segment's own spelling is then used.
  if (name[0] != '\0' || compareNoCase(chosen, segment, cp) != 0) copyText(name, kUriSize, chosen, cp);
  if (rename)
    name[0] = '\0';
  else if (name[0] == '\0')
    copyText(name, kUriSize, segment, cp);
  path[folderEnd(path, nameOffset)] = '\0';
  copyText(lastFolder, kPathSize, path, cp);
}

size_t folderEnd(const char* path, size_t nameOffset) {
  // The folder ends before the separator in front of the name; a drive root keeps it.
  size_t end = nameOffset;
  if (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  // "C:" alone would mean the drive's current folder, so the separator is kept.
  if (end == 2 && path[1] == ':') end = 3;
  return end;
}

const char* lastSegment(const char* uri, CodePage cp) {
  const char* slash = findLastChar(uri, '/', cp);
  return slash ? slash + 1 : uri;
}

void splitNameMarker(char* uri, char* name, int* rename, CodePage cp) {
  name[0] = '\0';
  *rename = 1;
  char* segment = const_cast<char*>(lastSegment(uri, cp));
  char* open = findChar(segment, '<', cp);
  const size_t length = std::strlen(uri);
  if (!open || length == 0 || uri[length - 1] != '>') return;
  // Cut first, so that the copied name ends before the '>'.
  uri[length - 1] = '\0';
  copyText(name, kUriSize, open + 1, cp);
  *open = '\0';
  *rename = 0;
  if (name[0] != '\0') return;
  *rename = 1;
  // The segment now ends where the marker began: "a.cgi?x=1<>" gives "a.cgi".
  const char* question = findChar(segment, '?', cp);
  if (question) copyTextN(name, kUriSize, segment, static_cast<size_t>(question - segment), cp);
}

int appendNameMarker(char* uri, const char* name, int rename, CodePage cp) {
  if (name[0] == '\0' && !rename) return 1;
  const size_t length = std::strlen(uri);
  // One byte of kUriSize is kept for the terminator, two for the brackets.
  if (length + 2 > kUriSize - 1) return 0;  // not even "<>" fits
  const size_t room = kUriSize - 1 - length - 2;
  const size_t keep = cutLength(name, room, cp);
  uri[length] = '<';
  std::memcpy(uri + length + 1, name, keep);
  uri[length + 1 + keep] = '>';
  uri[length + 2 + keep] = '\0';
  return 1;
}
