// Typed settings values over the settings-file reader and writer: numbers of three widths
// in decimal, signed or hexadecimal form, Yes/No, doubles and texts, with the quoting that
// lets a text that is itself enclosed in quotes (or has blank edges) read back unchanged.
#include "config/profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "config/paths.h"
#include "platform/files.h"
#include "text/text.h"

namespace {

// Converts between typed values in memory and the text lines of a settings file. A read resolves
// the file name, fetches the text and turns it into the item's type, with the default standing in
// for a missing key or an unreadable number. A write formats the values first, then hands
// neighbouring items of one file to iniWriteStrings together. Both directions test the flags in
// the same order (string, yes/no, double, integer), so an item with several flags is handled as
// one type both ways.
constexpr size_t kFetchSize = 256;        // the text of a non-string item
constexpr size_t kSystemFolderMax = 260;  // longest usable system settings folder
constexpr size_t kResolvedSize = 1024;
// For a string item these bits of flags are the buffer size, not type flags, so PROFILE_STRING has
// to be tested before the others.
constexpr uint32_t kStringSizeMask = 0x7FFFFFFFu;

enum Width { WIDTH_8, WIDTH_16, WIDTH_32 };

// The first match wins: DWORD, then BYTE, then WORD. Without a width flag the storage must hold
// four bytes.
Width widthOf(uint32_t flags) {
  if (flags & PROFILE_DWORD) return WIDTH_32;
  if (flags & PROFILE_BYTE) return WIDTH_8;
  if (flags & PROFILE_WORD) return WIDTH_16;
  return WIDTH_32;
}

// Copies bytes, so p needs no alignment; a null p, such as an absent default, reads as 0.
uint32_t loadUnsigned(const void* p, Width width) {
  if (!p) return 0;
  switch (width) {
    case WIDTH_8: {
      uint8_t v;
      std::memcpy(&v, p, 1);
      return v;
    }
    case WIDTH_16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Widens with the sign: the byte 0xFF gives -1 here and 255 in loadUnsigned.
int32_t loadSigned(const void* p, Width width) {
  if (!p) return 0;
  switch (width) {
    case WIDTH_8: {
      int8_t v;
      std::memcpy(&v, p, 1);
      return v;
    }
    case WIDTH_16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Keeps the low bits that fit: 300 at WIDTH_8 stores 44. Null storage is skipped, so an item can
// be read for its return value alone.
void storeAtWidth(void* p, uint32_t value, Width width) {
  if (!p) return;
  if (width == WIDTH_8) {
    const uint8_t v = uint8_t(value);
    std::memcpy(p, &v, 1);
  } else if (width == WIDTH_16) {
    const uint16_t v = uint16_t(value);
    std::memcpy(p, &v, 2);
  } else {
    std::memcpy(p, &value, 4);
  }
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a number the way "%lX", "%ld" and "%lu" read one: leading blanks, an optional sign,
// for hex an optional "0x", then digits, kept modulo 2^32. False when no digit follows.
//   " 12" -> 12   "-1" -> 0xFFFFFFFF   "0x1f" (hex) -> 31   "abc" (decimal) -> false
bool parseNumber(const char* s, bool hex, uint32_t& value) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // The prefix is skipped only when a hex digit follows it; "0xg" therefore reads as its leading 0
  // instead of failing.
  if (hex && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digitValue(s[2], true) >= 0) s += 2;
  if (digitValue(*s, hex) < 0) return false;
  uint32_t v = 0;
  // Unsigned arithmetic makes overflow wrap: 4294967297 gives 1. Text after the digits is ignored,
  // so "12abc" gives 12.
  for (int d; (d = digitValue(*s, hex)) >= 0; ++s) v = v * (hex ? 16u : 10u) + uint32_t(d);
  value = negative ? 0u - v : v;
  return true;
}

bool isQuote(char c) { return c == '"' || c == '\''; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int resolveProfileFile(const char* fileName, char* out, size_t outSize) {
  if (!fileName) {
    const char* folder = moduleFolder();
    if (!*folder) return 0;
    return formatText(out, outSize, "%s%s", folder, "Korvane.ini") ? 1 : 0;
  }
  if (findChar(fileName, kPathSeparator)) return copyText(out, outSize, fileName) ? 1 : 0;
  char folder[kSystemFolderMax + 2];
  if (!systemSettingsFolder(folder, sizeof folder) || std::strlen(folder) > kSystemFolderMax) return 0;
  // A folder of up to three characters is taken for a drive root such as "C:\", which ends in a
  // separator already.
  const bool ok = std::strlen(folder) > 3 ? formatText(out, outSize, "%s%c%s", folder, kPathSeparator, fileName)
                                          : formatText(out, outSize, "%s%s", folder, fileName);
  return ok ? 1 : 0;
}

// An absolute value is copied without resolving the settings file; any other is joined to that
// file's folder: "C:\app\x.ini" and "ca.pem" give "C:\app\ca.pem".
int resolveBesideSettings(const char* fileName, const char* value, char* out, size_t outSize) {
  if (isAbsolutePath(value)) return copyText(out, outSize, value) ? 1 : 0;
  char settings[kResolvedSize];
  if (!resolveProfileFile(fileName, settings, sizeof settings)) return 0;
  const size_t folderLength = size_t(pathFileName(settings) - settings);
  char joined[kResolvedSize * 2];
  return copyTextN(joined, sizeof joined, settings, folderLength) && appendText(joined, value) &&
                 copyText(out, outSize, joined)
             ? 1
             : 0;
}

// The result depends on the type: stored bytes for a string, text length for a double, otherwise
// the value itself. An unresolved path returns 0 and leaves storage as it was.
int32_t readProfileItem(const ProfileItem& item) {
  char path[kResolvedSize];
  if (!resolveProfileFile(item.fileName, path, sizeof path)) return 0;

  if (item.flags & PROFILE_STRING) {
    char local[kFetchSize];
    char* out = item.storage ? static_cast<char*>(item.storage) : local;
    const size_t outSize = item.storage ? (item.flags & kStringSizeMask) : sizeof local;
    const char* defaultText = static_cast<const char*>(item.defaultValue);
    return int32_t(iniReadString(path, item.section, item.key, defaultText ? defaultText : "", out, outSize));
  }

  char text[kFetchSize];
  const size_t n = iniReadString(path, item.section, item.key, "", text, sizeof text);

  if (item.flags & PROFILE_YESNO) {
    const uint32_t defaultValue = loadUnsigned(item.defaultValue, WIDTH_32);
    // Only the word opposite to the default changes the outcome: with default 0, "Yes" gives 1 and
    // "maybe" 0; with default 1, "No" gives 0 and "maybe" 1.
    const uint32_t value =
        defaultValue == 0 ? (compareNoCase(text, "Yes") == 0 ? 1u : 0u) : (compareNoCase(text, "No") == 0 ? 0u : 1u);
    storeAtWidth(item.storage, value, WIDTH_32);
    return int32_t(value);
  }

  if (item.flags & PROFILE_DOUBLE) {
    double value = 0.0;
    if (item.defaultValue) std::memcpy(&value, item.defaultValue, sizeof value);
    if (n > 0) {
      char* end = nullptr;
      const double parsed = std::strtod(text, &end);
      // strtod leaves end at the start when it converts nothing; the default then stays.
      if (end != text) value = parsed;
    }
    if (item.storage) std::memcpy(item.storage, &value, sizeof value);
    return int32_t(n);
  }

  const Width width = widthOf(item.flags);
  uint32_t value = loadUnsigned(item.defaultValue, width);
  if (n > 0) {
    uint32_t parsed;
    if (parseNumber(text, (item.flags & PROFILE_HEX) != 0, parsed)) value = parsed;
  }
  storeAtWidth(item.storage, value, width);
  return int32_t(value);
}

int formatProfileValue(const ProfileItem& item, std::string& out) {
  if (!item.storage) return 0;
  if (item.flags & PROFILE_STRING) {
    const size_t size = item.flags & kStringSizeMask;
    if (size == 0) return 0;
    const char* s = static_cast<const char*>(item.storage);
    const size_t length = strnlen(s, size);
    if (length == size) return 0;  // no terminator inside the buffer
    // The reader takes off blanks around a value and one pair of enclosing quotes; a text it
    // would change goes inside one more pair, so it reads back as it was.
    const bool quoted = length >= 2 && isQuote(s[0]) && s[length - 1] == s[0];
    const bool blankEdge = length > 0 && (isBlank(s[0]) || isBlank(s[length - 1]));
    try {
      out.assign(s, length);
      if (quoted || blankEdge) {
        // A text that is itself "a" with its quotes is written as ""a""; the reader takes off the
        // outer pair alone.
        const char quote = quoted ? s[0] : '"';
        out.insert(out.begin(), quote);
        out += quote;
      }
    } catch (...) {
      return 0;
    }
    return 1;
  }

  // Large enough for the longest %lf text: a sign, 309 digits, the point and six decimals make 317
  // characters.
  char text[512];
  if (item.flags & PROFILE_YESNO) {
    copyText(text, loadUnsigned(item.storage, WIDTH_32) ? "Yes" : "No");
  } else if (item.flags & PROFILE_DOUBLE) {
    double value;
    std::memcpy(&value, item.storage, sizeof value);
    if (!formatText(text, sizeof text, "%lf", value)) return 0;
  } else if (item.flags & PROFILE_HEX) {
    const uint32_t value = loadUnsigned(item.storage, widthOf(item.flags));
    // The tests follow widthOf's order. DWORD is unpadded while no width flag pads to eight
    // digits: 10 becomes "A" or "0000000A", and "0A" for a byte.
    if (item.flags & PROFILE_DWORD)
      formatText(text, sizeof text, "%X", unsigned(value));
    else if (item.flags & PROFILE_BYTE)
      formatText(text, sizeof text, "%02X", unsigned(value));
    else if (item.flags & PROFILE_WORD)
      formatText(text, sizeof text, "%04hX", static_cast<unsigned short>(value));
    else
      formatText(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
  } else if (item.flags & PROFILE_SIGNED) {
    formatText(text, sizeof text, "%ld", static_cast<long>(loadSigned(item.storage, widthOf(item.flags))));
  } else {
    formatText(text, sizeof text, "%lu", static_cast<unsigned long>(loadUnsigned(item.storage, widthOf(item.flags))));
  }
  out = text;
  return 1;
}

int writeProfileItem(const ProfileItem& item) {
  const ProfileItem* one = &item;
  return writeProfileItems(&one, 1);
}

// Carries on after a failure and returns the first one, 0 or a negative IniWriteResult; no items
// give 1. Only neighbours are grouped: files A, A, B, A make three writes.
int writeProfileItems(const ProfileItem* const* items, int n, const int* onlyWhenMissing) {
  int ok = 1;
  // Items of one file, one after another, become one write of that file.
  for (int first = 0; first < n;) {
    char path[kResolvedSize];
    if (!resolveProfileFile(items[first]->fileName, path, sizeof path)) {
      if (ok == 1) ok = 0;
      ++first;
      continue;
    }
    std::vector<std::string> values;  // reserved whole, so the changes may point into it
    // Growth would move the strings, and a short text held inside its string object would leave
    // its c_str() pointer dangling. At most n - first strings are added.
    values.reserve(size_t(n - first));
    std::vector<IniChange> changes;
    int end = first;
    for (; end < n; ++end) {
      char other[kResolvedSize];
      // An item whose file cannot be resolved ends the run; the next round of the outer loop then
      // reports it and steps over it.
      if (end > first &&
          (!resolveProfileFile(items[end]->fileName, other, sizeof other) || std::strcmp(other, path) != 0))
        break;
      values.emplace_back();
      if (!formatProfileValue(*items[end], values.back())) {
        if (ok == 1) ok = 0;
        continue;
      }
      changes.push_back(IniChange{items[end]->section, items[end]->key, values.back().c_str(),
                                  onlyWhenMissing ? onlyWhenMissing[end] : 0});
    }
    if (!changes.empty()) {
      const int written = iniWriteStrings(path, changes.data(), int(changes.size()));
      if (written != INI_WRITTEN && ok == 1) ok = written;
    }
    first = end;
  }
  return ok;
}
