// The local file name of a download and the checks that keep it inside the folder it is
// meant for, whatever the URI, its alternative name or a redirect target hold.
#include "fetch/local_name.h"

#include <cstring>

#include "config/own_files.h"
#include "platform/files.h"
#include "text/text.h"

const char UnknownTitleName[] = "KorvaneUnknownTitle";
const char kUnsafeLocalNameLog[] = "Unsafe local name %s !";

namespace {

// Extensions that Windows runs, loads or follows by itself: programs and libraries, scripts,
// shortcuts, installers, settings that programs read beside themselves (".ini", ".inf",
// "X.exe.manifest", "X.exe.local"), registry files and help files that run script.
// clang-format off
const char* const kActiveExtensions[] = {
    "appref-ms", "application", "bat", "chm", "cmd", "com", "cpl", "dll", "drv", "exe", "hta", "inf", "ini",
    "jar", "js", "jse", "library-ms", "lnk", "local", "manifest", "msc", "msi", "msp", "mst", "ocx", "pif",
    "ps1", "psd1", "psm1", "reg", "scf", "scr", "settingcontent-ms", "sys", "url", "vbe", "vbs", "wsf", "wsh",
    "xll",
};
// clang-format on
// The program's own names, wherever a download would put them (its libraries end in ".dll").
const char* const kProgramNames[] = {"Korvane.exe", "korvane", "Korvane.ini", "Korvane.lst", "Korvane.did"};

bool isProgramName(const char* name, CodePage cp) {
  for (const char* own : kProgramNames)
    if (compareNoCase(name, own, cp) == 0) return true;
  return false;
}

}  // namespace

int isPlainDataName(const char* name, CodePage cp) {
  // Windows drops final dots and blanks from a name; no trail byte of a multibyte character
  // is either of them, so they are stripped bytewise.
  char stripped[kMaxLocalPath + 1];
  if (!copyText(stripped, sizeof stripped, name, cp)) return 0;
  size_t n = strlen(stripped);
  while (n > 0 && (stripped[n - 1] == '.' || stripped[n - 1] == ' ')) stripped[--n] = '\0';
  if (isProgramName(stripped, cp)) return 0;
  const char* dot = findLastChar(stripped, '.', cp);
  if (!dot) return 1;
  for (const char* extension : kActiveExtensions)
    if (compareNoCase(dot + 1, extension, cp) == 0) return 0;
  return 1;
}

int mayTakeServerName(const char* name) { return isPlainDataName(name) && !isOwnFileName(name) ? 1 : 0; }

int touchesOwnFile(const char* localPath) {
  static const char* const kSideNames[] = {"", ".Get", ".ETag", ".err"};
  for (const char* side : kSideNames) {
    char path[kMaxLocalPath + 8];
    if (!formatText(path, sizeof path, "%s%s", localPath, side)) return 1;
    if (isOwnFile(path)) return 1;
  }
  return 0;
}

int namesOwnFileBeside(const char* localPath) {
  char full[4400];  // a full path of a deep current folder and a local name, as the registry holds
  if (!fullPath(localPath, full, sizeof full)) return 1;
  const size_t length = strlen(full);
  static const char* const kSideNames[] = {"", ".Get", ".ETag", ".err"};
  for (const char* side : kSideNames) {
    if (!copyText(full + length, sizeof full - length, side)) return 1;
    if (namesOwnFile(full)) return 1;
  }
  return 0;
}

int isReservedDeviceName(const char* name) {
  // Windows looks at the part before the first dot, blanks at its end ignored.
  size_t n = 0;
  while (name[n] && name[n] != '.') ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (strlen(device) == n && compareNoCaseN(name, device, n) == 0) return 1;
  }
  if (n == 4 && (compareNoCaseN(name, "COM", 3) == 0 || compareNoCaseN(name, "LPT", 3) == 0) && name[3] >= '0' &&
      name[3] <= '9')
    return 1;
  return 0;
}

int isSafeLocalName(const char* name, int fromRedirect, int rules, CodePage cp) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  if (fromRedirect && name[0] == '.') return 0;
  const bool windows = (rules & NAME_RULES_WINDOWS) != 0;
  const char* last = name;
  for (const char* p = name; *p; p += charLength(p, cp)) {
    last = p;
    if (charLength(p, cp) != 1) continue;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
    if (windows && c == ':') return 0;
  }
  if (windows) {
    if (*last == '.' || *last == ' ') return 0;
    if (isReservedDeviceName(name)) return 0;
  }
  return 1;
}

int chooseLocalName(char* entryPath, uint32_t redirects, const char* targetPath, char* name, size_t nameSize,
                    char* refused, size_t refusedSize) {
  if (refused && refusedSize) refused[0] = '\0';
  if (nameSize == 0) return 0;
  name[0] = '\0';
  const char* slash = findLastChar(entryPath, '/');
  char* segment = slash ? entryPath + (slash - entryPath) + 1 : entryPath;
  int fromRedirect = 0;
  bool fitted = true;
  if (*segment == '\0') {
    fitted = copyText(name, nameSize, UnknownTitleName);
  } else {
    char* angle = findChar(segment, '<');
    const size_t pathLength = strlen(entryPath);
    char* close = entryPath + pathLength - 1;
    if (angle && *close == '>' && close > angle + 1) {
      fitted = copyTextN(name, nameSize, angle + 1, size_t(close - angle - 1));
      *angle = '\0';
    } else {
      if (redirects > 0) {
        // The server's name, taken only when it is a plain data file and no own file's name.
        const char* targetSlash = findLastChar(targetPath, '/');
        fitted = copyText(name, nameSize, targetSlash ? targetSlash + 1 : targetPath);
        if (char* query = findChar(name, '?')) *query = '\0';
        fromRedirect = 1;
        if (fitted && name[0] && !mayTakeServerName(name)) {
          if (refused && refusedSize) copyText(refused, refusedSize, name);
          fromRedirect = 0;
        }
      }
      if (!fromRedirect) {
        if (angle) *angle = '\0';
        fitted = copyText(name, nameSize, segment);
      }
    }
  }
  if (char* query = findChar(name, '?')) *query = '\0';
  if (!fitted) return 0;
  // A name that the cut at '?' emptied, or a redirect target ending in '/', names no file.
  if (name[0] == '\0') return copyText(name, nameSize, UnknownTitleName) ? 1 : 0;
  return isSafeLocalName(name, fromRedirect);
}

namespace {

bool endsWithSeparator(const char* s) {
  const char* last = nullptr;
  for (const char* p = s; *p; p += charLength(p)) last = p;
  return last && charLength(last) == 1 && (*last == kPathSeparator || *last == '/');
}

}  // namespace

int composeLocalPath(const char* saveFolder, int mirror, const char* mirrorPath, const char* name, char* localPath,
                     size_t localPathSize, uint32_t& nameOffset) {
  nameOffset = 0;
  if (localPathSize == 0) return 0;
  localPath[0] = '\0';
  const size_t limit = localPathSize - 1 < kMaxLocalPath ? localPathSize - 1 : kMaxLocalPath;
  char work[kMaxLocalPath + 2];
  work[0] = '\0';
  bool fitted = true;
  if (saveFolder[0] != '\0') {
    fitted = copyText(work, saveFolder);
    if (!endsWithSeparator(saveFolder)) fitted = fitted && appendText(work, kPathSeparatorText);
  } else if (mirror) {
    const char* segment = mirrorPath;
    for (const char* slash = findChar(segment, '/'); slash; slash = findChar(segment, '/')) {
      char folder[kMaxLocalPath + 2];
      const bool folderFitted = copyTextN(folder, sizeof folder, segment, size_t(slash - segment));
      if (!folderFitted || !isSafeLocalName(folder, 0)) {
        copyText(localPath, localPathSize, folder);
        return 0;
      }
      fitted = fitted && appendText(work, folder) && appendText(work, kPathSeparatorText);
      segment = slash + 1;
    }
  }
  fitted = fitted && appendText(work, name);
  if (!fitted || strlen(work) > limit) {
    copyText(localPath, localPathSize, work);
    return 0;
  }
  copyText(localPath, localPathSize, work);
  nameOffset = uint32_t(strlen(work) - strlen(name));
  return 1;
}

char* nextFolderEnd(char* localPath, char* from) {
  for (char* p = findChar(from, kPathSeparator); p; p = findChar(p + 1, kPathSeparator)) {
    const size_t offset = size_t(p - localPath);
    if (offset == 0) continue;
    if (offset == 2 && localPath[1] == ':') continue;
    return p;
  }
  return nullptr;
}

int safeNameChar(char* out, size_t outSize, size_t& pos, unsigned char b, CodePage cp) {
  static const struct {
    unsigned char byte;
    const char* sjis;
    const char* utf8;
  } kWide[] = {
      {'"', "\x81\x68", "\xE2\x80\x9D"}, {'*', "\x81\x96", "\xEF\xBC\x8A"}, {'/', "\x81\x5E", "\xEF\xBC\x8F"},
      {':', "\x81\x46", "\xEF\xBC\x9A"}, {'?', "\x81\x48", "\xEF\xBC\x9F"}, {'\\', "\x81\x8F", "\xEF\xBF\xA5"},
  };
  char one[2] = {char(b), '\0'};
  const char* text = one;
  for (const auto& w : kWide) {
    if (w.byte == b) text = cp == CODEPAGE_SJIS ? w.sjis : w.utf8;
  }
  const size_t n = strlen(text);
  if (b == 0 || pos + n >= outSize) return 0;
  memcpy(out + pos, text, n);
  pos += n;
  out[pos] = '\0';
  return 1;
}
