// Fuzz target for the settings file: on any file content a read stays inside its buffer and
// ends on a character boundary, and a write that is accepted changes one line or adds new
// ones only, reads back as the value, and leaves every other key reading as before.
// Input: section NUL key NUL value NUL file content (missing parts take fixed names).
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/ini_file.h"
#include "text/text.h"

namespace {

std::string folder, fileName;

// The file lives in a folder of its own in the current folder, removed at the end of the run.
const bool kFolderMade = [] {
  char name[] = "fuzz_settings.XXXXXX";
  assert(mkdtemp(name));
  folder = name;
  fileName = folder + "/settings.ini";
  std::atexit([] { std::filesystem::remove_all(folder); });
  return true;
}();

void writeFile(const std::string& text) {
  FILE* f = std::fopen(fileName.c_str(), "wb");
  assert(f);
  assert(std::fwrite(text.data(), 1, text.size(), f) == text.size());
  assert(std::fclose(f) == 0);
}

std::string readFile() {
  std::string text;
  FILE* f = std::fopen(fileName.c_str(), "rb");
  assert(f);
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
  std::fclose(f);
  return text;
}

// Reads into a buffer of exactly outSize bytes, so AddressSanitizer sees any byte past it.
std::string read(const char* section, const char* key, size_t outSize) {
  std::vector<char> out(outSize, 'X');
  out.shrink_to_fit();
  const size_t n = iniReadString(fileName.c_str(), section, key,
                                 "\x01"
                                 "default",
                                 out.data(), outSize);
  assert(n < outSize && out[n] == '\0' && std::strlen(out.data()) == n);
  return std::string(out.data(), n);
}

std::string trimmed(std::string v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(v.begin());
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

// What the reader gives for a value written as it stands: blanks around it trimmed and one
// pair of enclosing quotes taken off.
std::string asRead(const std::string& value) {
  std::string v = trimmed(value);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

// Section and key names that appear in the text, looked at roughly: they are only used as
// questions, and a name that matches nothing reads as the default before and after alike.
std::vector<std::pair<std::string, std::string>> namesIn(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  size_t start = 0;
  while (start < text.size() && names.size() < 12) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(start, lf - start);
    start = lf + 1;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (line[first] == '[') {
      const size_t close = line.find(']', first);
      section = trimmed(line.substr(first + 1, close == std::string::npos ? std::string::npos : close - first - 1));
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      const std::string key = trimmed(line.substr(0, eq));
      if (!key.empty() && key.find('\0') == std::string::npos && section.find('\0') == std::string::npos)
        names.emplace_back(section, key);
    }
  }
  return names;
}

bool sameNameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && compareNoCaseN(a.data(), b.data(), a.size()) == 0;
}

// Takes the text up to the next NUL of the input, or the default when the input has run out.
std::string takePart(const char*& p, const char* end, const char* fallback) {
  if (p >= end) return fallback;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', size_t(end - p)));
  const char* stop = nul ? nul : end;
  std::string part(p, stop);
  p = nul ? nul + 1 : end;
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kFolderMade;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  const std::string section = takePart(p, end, "Settings");
  const std::string key = takePart(p, end, "Name");
  const std::string value = takePart(p, end, "value");
  const std::string content(p, end);
  writeFile(content);

  // Reads of every size end inside their buffer, each a prefix of the whole value cut on a
  // character boundary.
  const std::string whole = read(section.c_str(), key.c_str(), content.size() + 16);
  for (size_t outSize : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64)}) {
    const std::string part = read(section.c_str(), key.c_str(), outSize);
    assert(whole.compare(0, part.size(), part) == 0);
    assert(part.size() == cutLength(whole.c_str(), outSize - 1));
  }

  const auto others = namesIn(content);
  std::vector<std::string> before;
  for (const auto& [s, k] : others) before.push_back(read(s.c_str(), k.c_str(), content.size() + 16));

  if (iniWriteString(fileName.c_str(), section.c_str(), key.c_str(), value.c_str()) != INI_WRITTEN) {
    assert(readFile() == content);  // a refused write leaves the file as it was
    return 0;
  }
  const std::string updated = readFile();
  assert(read(section.c_str(), key.c_str(), updated.size() + 16) == asRead(value));

  // Only one place changed: what lies between the common start and end holds no line break
  // of the old text, so every other line is kept.
  size_t prefix = 0;
  while (prefix < content.size() && prefix < updated.size() && content[prefix] == updated[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < content.size() - prefix && suffix < updated.size() - prefix &&
         content[content.size() - 1 - suffix] == updated[updated.size() - 1 - suffix])
    ++suffix;
  assert(content.find('\n', prefix) >= content.size() - suffix);

  for (size_t i = 0; i < others.size(); ++i) {
    const auto& [s, k] = others[i];
    if (sameNameNoCase(s, section) && sameNameNoCase(k, key)) continue;
    assert(read(s.c_str(), k.c_str(), updated.size() + 16) == before[i]);
  }
  return 0;
}
