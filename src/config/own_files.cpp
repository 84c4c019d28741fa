// The registry of the program's own files: full paths split into folder and name, filled
// at start-up and read by the worker while it names downloads.
#include "config/own_files.h"

#include <cstring>
#include <mutex>

#include "config/paths.h"
#include "platform/files.h"
#include "platform/name_rules.h"
#include "text/text.h"

namespace {

constexpr int kMaxOwnFiles = 32;
constexpr size_t kOwnPathSize = 4400;  // a full path of a deep current folder and a local name

struct OwnFile {
  int kind;
  char path[kOwnPathSize];  // full; a folder kind ends in the separator
  size_t nameOffset;        // where the file name begins (the end for a folder kind)
};

std::mutex guard;
OwnFile ownFiles[kMaxOwnFiles];
int ownFileCount = 0;

// Eight digits and ".log": the name of a daily log file.
bool isDailyLogName(const char* name) {
  for (int i = 0; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return sameNameText(name + 8, ".log") != 0;
}

bool sameIdentity(const FileIdentity& a, const FileIdentity& b) { return a.volume == b.volume && a.index == b.index; }

// The folder parts (each ending in the separator) name one folder: the same text by the
// system's rules, or the same existing folder.
bool sameFolder(const char* a, size_t aLength, const char* b, size_t bLength) {
  char x[kOwnPathSize], y[kOwnPathSize];
  if (!copyTextN(x, sizeof x, a, aLength) || !copyTextN(y, sizeof y, b, bLength)) return false;
  if (sameNameText(x, y)) return true;
  FileIdentity i, j;
  return fileIdentity(x, i) && fileIdentity(y, j) && sameIdentity(i, j);
}

}  // namespace

int addOwnFile(const char* path, int kind) {
  if (!path || !*path) return 0;
  OwnFile entry{};
  entry.kind = kind;
  if (!fullPath(path, entry.path, sizeof entry.path)) return 0;
  if (kind != OWN_FILE) {
    const char* last = findLastChar(entry.path, kPathSeparator);
    if ((!last || last[1] != '\0') && !appendText(entry.path, kPathSeparatorText)) return 0;
  }
  entry.nameOffset = size_t(pathFileName(entry.path) - entry.path);
  std::lock_guard<std::mutex> hold(guard);
  if (ownFileCount == kMaxOwnFiles) return 0;
  ownFiles[ownFileCount++] = entry;
  return 1;
}

int namesOwnFile(const char* full) {
  const char* name = pathFileName(full);
  const size_t folderLength = size_t(name - full);
  std::lock_guard<std::mutex> hold(guard);
  for (int i = 0; i < ownFileCount; ++i) {
    const OwnFile& own = ownFiles[i];
    const bool nameMatches = own.kind == OWN_FOLDER_FILES || (own.kind == OWN_DAILY_LOGS && isDailyLogName(name)) ||
                             (own.kind == OWN_FILE && sameNameText(name, own.path + own.nameOffset));
    if (nameMatches && sameFolder(full, folderLength, own.path, own.nameOffset)) return 1;
  }
  return 0;
}

int isOwnFileIdentity(const FileIdentity& id) {
  std::lock_guard<std::mutex> hold(guard);
  for (int i = 0; i < ownFileCount; ++i) {
    const OwnFile& own = ownFiles[i];
    FileIdentity ownId;
    if (own.kind == OWN_FILE && fileIdentity(own.path, ownId) && sameIdentity(id, ownId)) return 1;
  }
  return 0;
}

int isOwnFile(const char* path) {
  char full[kOwnPathSize];
  if (!fullPath(path, full, sizeof full)) return 1;
  if (namesOwnFile(full)) return 1;
  // An existing file is also compared by identity, so that another name of an own file
  // (a short name, a link) is found too.
  FileIdentity id;
  return fileIdentity(full, id) && isOwnFileIdentity(id) ? 1 : 0;
}

int isOwnFileName(const char* name) {
  std::lock_guard<std::mutex> hold(guard);
  for (int i = 0; i < ownFileCount; ++i) {
    const OwnFile& own = ownFiles[i];
    if (own.kind == OWN_FILE && sameNameText(name, own.path + own.nameOffset)) return 1;
    if (own.kind == OWN_DAILY_LOGS && isDailyLogName(name)) return 1;
  }
  return 0;
}

void resetOwnFiles() {
  std::lock_guard<std::mutex> hold(guard);
  ownFileCount = 0;
}
