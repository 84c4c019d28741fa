// The kept program folder and the file-name and extension helpers; every search goes
// through text/ so that a trail byte of a multibyte character is never taken for a separator.
#include "config/paths.h"

#include <cstring>

#include "config/fetch_options.h"
#include "platform/files.h"
#include "text/text.h"

namespace {

char keptModuleFolder[kPathSize];

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const char* moduleFolder() {
  if (keptModuleFolder[0] == '\0' && !programFolder(keptModuleFolder, sizeof keptModuleFolder))
    keptModuleFolder[0] = '\0';
  return keptModuleFolder;
}

void resetModuleFolder() { keptModuleFolder[0] = '\0'; }

const char* pathFileName(const char* path) {
  if (const char* separator = findLastChar(path, kPathSeparator)) return separator + 1;
  const char* colon = findChar(path, ':');
  if (colon == path + 1 && isAsciiLetter(path[0])) return colon + 1;
  if (colon == path + 5 && std::strncmp(path, "\\\\?\\", 4) == 0 && isAsciiLetter(path[4])) return colon + 1;
  return path;
}

char* pathFileName(char* path) { return const_cast<char*>(pathFileName(static_cast<const char*>(path))); }

const char* pathExtension(const char* path) {
  const char* name = pathFileName(path);
  if (const char* dot = findLastChar(name, '.')) return dot + 1;
  return name + std::strlen(name);
}

char* pathExtension(char* path) { return const_cast<char*>(pathExtension(static_cast<const char*>(path))); }
