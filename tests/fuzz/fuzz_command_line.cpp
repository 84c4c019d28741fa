// Fuzz target for the command text: the token scan keeps every value inside the text, each
// one terminated and apart from the others, and a complete scan written back as a command of
// quoted values scans to the same values; a /m: date that parses is written out again and
// parses to the same time.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/fetch_options.h"

namespace {

SystemTime fixedNow() { return SystemTime{2024, 2, 4, 29, 12, 30, 15, 250}; }
const Clock kFixedClock = {fixedNow, fixedNow};

// A zone without summer time, so that every local time has exactly one UTC time.
const bool kZoneSet = [] {
  setenv("TZ", "JST-9", 1);
  tzset();
  return true;
}();

struct Field {
  const char* option;
  char* CommandLineValues::*value;
};

// The value options, each with the form that writes it back.
const Field kFields[] = {
    {"/f:", &CommandLineValues::listFile},       {"/r:", &CommandLineValues::referer},
    {"/s:", &CommandLineValues::saveFolder},     {"/i:", &CommandLineValues::settingsFile},
    {"/body:", &CommandLineValues::bodyFile},    {"/header:", &CommandLineValues::headerFile},
    {"/type:", &CommandLineValues::contentType}, {"/accept:", &CommandLineValues::accept},
    {"/lang:", &CommandLineValues::acceptLanguage}, {"/encode:", &CommandLineValues::acceptEncoding},
    {"/char:", &CommandLineValues::acceptCharset},  {"/cookie:", &CommandLineValues::cookie},
    {"/x:", &CommandLineValues::proxy},          {"/ua:", &CommandLineValues::userAgent},
};

struct Scan {
  int complete;
  CommandLineValues values;
  FetchOptions options;
};

Scan scan(char* text) {
  resetFetchOptions();
  Scan s;
  s.complete = scanCommandTokens(text, s.values, kFixedClock);
  s.options = fetchOptions;
  return s;
}

bool isFlag(uint32_t v) { return v == 0 || v == 1; }

void appendQuoted(std::string& out, const char* option, const char* value) {
  out += option;
  out += '"';
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  out += "\" ";
}

// The date as "yyyy-mm-dd,hh:mm:ss.fff" in local time; false when it has no calendar form.
bool formatDate(const FileTime& utc, char* out, size_t size) {
  FileTime local;
  SystemTime t;
  if (!utcFileTimeToLocal(utc, local) || !fileTimeToSystemTime(local, t)) return false;
  std::snprintf(out, size, "%04u-%02u-%02u,%02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.milliseconds);
  return true;
}

bool sameTime(const FileTime& a, const FileTime& b) { return fileTimeValue(a) == fileTimeValue(b); }

// A command that scans to the same values and flags as s.
std::string writeBack(const Scan& s) {
  std::string out;
  const CommandLineValues& v = s.values;
  if (v.uri) appendQuoted(out, s.options.usePost ? "/p:" : "/u:", v.uri);
  for (const Field& f : kFields)
    if (v.*f.value) appendQuoted(out, f.option, v.*f.value);
  if (v.logPath) {
    if (v.logAllWanted && !v.logPathIsFile) out += "/log:x ";
    appendQuoted(out, v.logPathIsFile ? "/log:" : "/l:", v.logPath);
  }
  if (v.modifiedSinceGiven) {
    char date[64];
    assert(formatDate(v.modifiedSince, date, sizeof date));
    out += "/m:";
    out += date;
    out += ' ';
  }
  out += "/retry:" + std::to_string(s.options.retryCount) + ' ';
  if (s.options.mirrorFolders) out += "/s ";
  if (s.options.keepAlive) out += "/keep ";
  if (s.options.unattended) out += "/g ";
  if (s.options.useHttp10) out += "/1.0 ";
  if (s.options.absoluteUri) out += "/a ";
  if (v.helpWanted) out += "/? ";
  return out;
}

bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

void checkDate(const char* text) {
  const char* pos = text;
  FileTime time;
  if (!parseModifiedSince(time, pos, kFixedClock)) return;
  assert(pos > text && pos <= text + std::strlen(text));
  char date[64];
  assert(formatDate(time, date, sizeof date));
  const char* again = date;
  FileTime back;
  assert(parseModifiedSince(back, again, kFixedClock));
  assert(*again == '\0' && sameTime(back, time));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kZoneSet;
  const char* input = reinterpret_cast<const char*>(data);
  const size_t length = strnlen(input, size);
  std::vector<char> text(input, input + length);
  text.push_back('\0');
  text.shrink_to_fit();  // AddressSanitizer then sees a read past the terminator
  checkDate(text.data());

  const Scan first = scan(text.data());
  assert(first.complete == 0 || first.complete == 1);
  const FetchOptions& o = first.options;
  assert(isFlag(o.useHttp10) && isFlag(o.absoluteUri) && isFlag(o.usePost) && isFlag(o.keepAlive) &&
         isFlag(o.mirrorFolders) && isFlag(o.unattended));
  const CommandLineValues& v = first.values;
  assert(isFlag(v.modifiedSinceGiven) && isFlag(v.logPathIsFile) && isFlag(v.logAllWanted) && isFlag(v.helpWanted));
  assert(v.modifiedSinceGiven || isZero(v.modifiedSince));
  assert(!v.logPathIsFile || v.logAllWanted);

  // Every value lies inside the text, ends there, and shares no byte with another one.
  std::vector<const char*> values;
  if (v.uri) values.push_back(v.uri);
  if (v.logPath) values.push_back(v.logPath);
  for (const Field& f : kFields)
    if (v.*f.value) values.push_back(v.*f.value);
  std::sort(values.begin(), values.end());
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < values.size(); ++i) {
    const char* p = values[i];
    assert(p >= text.data() && p < end);
    const char* terminator = static_cast<const char*>(std::memchr(p, '\0', size_t(end - p)));
    assert(terminator);
    assert(i + 1 == values.size() || terminator < values[i + 1]);
  }

  if (!first.complete) return 0;
  std::string command = writeBack(first);
  const Scan second = scan(command.data());
  assert(second.complete == 1);
  assert(sameText(second.values.uri, v.uri));
  assert(sameText(second.values.logPath, v.logPath));
  for (const Field& f : kFields) assert(sameText(second.values.*f.value, v.*f.value));
  assert(second.values.modifiedSinceGiven == v.modifiedSinceGiven);
  assert(sameTime(second.values.modifiedSince, v.modifiedSince));
  assert(second.values.logPathIsFile == v.logPathIsFile && second.values.logAllWanted == v.logAllWanted);
  assert(second.values.helpWanted == v.helpWanted);
  assert(std::memcmp(&second.options, &o, sizeof o) == 0);
  return 0;
}
