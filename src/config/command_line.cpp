// The command text's token scan: option forms matched by prefix in a fixed order, flags that
// count only before a blank, '/' or the end, values bare or in double quotes (two quotes in a
// row for one), the /m: date syntax, and the length limits of the command-line entry.
#include "config/command_line.h"

#include <cstring>

#include "config/fetch_options.h"
#include "text/text.h"

namespace {

enum OptionKind {
  OPTION_S,         // "/s" flag or "/s:" value
  OPTION_VALUE,     // a value into one of the text fields
  OPTION_POST,      // /p: (a value, and POST at once)
  OPTION_DATE,      // /m:
  OPTION_COUNT,     // /retry:, /wait: (a count into one of the numbers of fetchOptions)
  OPTION_CONNS,     // /conn: (1 to 16; anything else is refused)
  OPTION_LOG_DIR,   // /l:
  OPTION_LOG_FILE,  // /log:
  OPTION_FLAG,      // a flag of fetchOptions
  OPTION_HELP,
};

struct OptionForm {
  const char* text;
  OptionKind kind;
  bool withCase;
  char* CommandLineValues::*value;  // OPTION_VALUE
  uint32_t FetchOptions::*flag;     // OPTION_FLAG, OPTION_COUNT
};

// In matching order: the first form that is a prefix of the text wins.
const OptionForm kForms[] = {
    {"/s", OPTION_S, false, nullptr, nullptr},
    {"/f:", OPTION_VALUE, false, &CommandLineValues::listFile, nullptr},
    {"-f:", OPTION_VALUE, false, &CommandLineValues::listFile, nullptr},
    {"/u:", OPTION_VALUE, false, &CommandLineValues::uri, nullptr},
    {"-u:", OPTION_VALUE, false, &CommandLineValues::uri, nullptr},
    {"/p:", OPTION_POST, false, &CommandLineValues::uri, nullptr},
    {"-p:", OPTION_POST, false, &CommandLineValues::uri, nullptr},
    {"/body:", OPTION_VALUE, false, &CommandLineValues::bodyFile, nullptr},
    {"-body:", OPTION_VALUE, false, &CommandLineValues::bodyFile, nullptr},
    {"/header:", OPTION_VALUE, false, &CommandLineValues::headerFile, nullptr},
    {"-header:", OPTION_VALUE, false, &CommandLineValues::headerFile, nullptr},
    {"/type:", OPTION_VALUE, false, &CommandLineValues::contentType, nullptr},
    {"-type:", OPTION_VALUE, false, &CommandLineValues::contentType, nullptr},
    {"/m:", OPTION_DATE, false, nullptr, nullptr},
    {"-m:", OPTION_DATE, false, nullptr, nullptr},
    {"/r:", OPTION_VALUE, false, &CommandLineValues::referer, nullptr},
    {"-r:", OPTION_VALUE, false, &CommandLineValues::referer, nullptr},
    {"/retry:", OPTION_COUNT, false, nullptr, &FetchOptions::retryCount},
    {"-retry:", OPTION_COUNT, false, nullptr, &FetchOptions::retryCount},
    {"/wait:", OPTION_COUNT, false, nullptr, &FetchOptions::firstWait},
    {"-wait:", OPTION_COUNT, false, nullptr, &FetchOptions::firstWait},
    {"/conn:", OPTION_CONNS, false, nullptr, &FetchOptions::connections},
    {"-conn:", OPTION_CONNS, false, nullptr, &FetchOptions::connections},
    {"/cookie:", OPTION_VALUE, false, &CommandLineValues::cookie, nullptr},
    {"-cookie:", OPTION_VALUE, false, &CommandLineValues::cookie, nullptr},
    {"/accept:", OPTION_VALUE, false, &CommandLineValues::accept, nullptr},
    {"-accept:", OPTION_VALUE, false, &CommandLineValues::accept, nullptr},
    {"/lang:", OPTION_VALUE, false, &CommandLineValues::acceptLanguage, nullptr},
    {"-lang:", OPTION_VALUE, false, &CommandLineValues::acceptLanguage, nullptr},
    {"/encode:", OPTION_VALUE, false, &CommandLineValues::acceptEncoding, nullptr},
    {"-encode:", OPTION_VALUE, false, &CommandLineValues::acceptEncoding, nullptr},
    {"/char:", OPTION_VALUE, false, &CommandLineValues::acceptCharset, nullptr},
    {"-char:", OPTION_VALUE, false, &CommandLineValues::acceptCharset, nullptr},
    {"/keep", OPTION_FLAG, false, nullptr, &FetchOptions::keepAlive},
    {"-keep", OPTION_FLAG, false, nullptr, &FetchOptions::keepAlive},
    {"/nosync", OPTION_FLAG, false, nullptr, &FetchOptions::noSync},
    {"-nosync", OPTION_FLAG, false, nullptr, &FetchOptions::noSync},
    {"/x:", OPTION_VALUE, false, &CommandLineValues::proxy, nullptr},
    {"-x:", OPTION_VALUE, false, &CommandLineValues::proxy, nullptr},
    {"/i:", OPTION_VALUE, false, &CommandLineValues::settingsFile, nullptr},
    {"-i:", OPTION_VALUE, false, &CommandLineValues::settingsFile, nullptr},
    {"/l:", OPTION_LOG_DIR, false, &CommandLineValues::logPath, nullptr},
    {"-l:", OPTION_LOG_DIR, false, &CommandLineValues::logPath, nullptr},
    {"/log:", OPTION_LOG_FILE, false, &CommandLineValues::logPath, nullptr},
    {"-log:", OPTION_LOG_FILE, false, &CommandLineValues::logPath, nullptr},
    {"/ua:", OPTION_VALUE, false, &CommandLineValues::userAgent, nullptr},
    {"-ua:", OPTION_VALUE, false, &CommandLineValues::userAgent, nullptr},
    {"/g", OPTION_FLAG, false, nullptr, &FetchOptions::unattended},
    {"-g", OPTION_FLAG, false, nullptr, &FetchOptions::unattended},
    {"/1.0", OPTION_FLAG, false, nullptr, &FetchOptions::useHttp10},
    {"-1.0", OPTION_FLAG, false, nullptr, &FetchOptions::useHttp10},
    {"/a", OPTION_FLAG, false, nullptr, &FetchOptions::absoluteUri},
    {"-a", OPTION_FLAG, false, nullptr, &FetchOptions::absoluteUri},
    {"/?", OPTION_HELP, true, nullptr, nullptr},
    {"-?", OPTION_HELP, true, nullptr, nullptr},
    {"/help", OPTION_HELP, true, nullptr, nullptr},
    {"-help", OPTION_HELP, true, nullptr, nullptr},
    {"?", OPTION_HELP, true, nullptr, nullptr},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const OptionForm* matchForm(const char* pos) {
  for (const OptionForm& form : kForms) {
    const bool match =
        form.withCase ? std::strncmp(pos, form.text, std::strlen(form.text)) == 0 : startsWithNoCase(pos, form.text);
    if (match) return &form;
  }
  return nullptr;
}

// An argument quoted as a whole ("/u:h/a b", the form Windows shells and scripts give an
// argument with a blank) is taken like the option with its value quoted (/u:"h/a b"): the
// opening quote moves behind the option's form; an option without a value loses its quotes.
//   "/u:h/a b" -> /u:"h/a b"      "/s:x y" -> /s:"x y"      "/g" -> " /g "
void unquoteWholeArgument(char* pos, const OptionForm& form) {
  size_t formLength = std::strlen(form.text);
  bool takesValue = form.kind == OPTION_VALUE || form.kind == OPTION_POST || form.kind == OPTION_LOG_DIR ||
                    form.kind == OPTION_LOG_FILE;
  if (form.kind == OPTION_S && pos[1 + formLength] == ':') {
    takesValue = true;
    ++formLength;
  }
  if (takesValue) {
    std::memmove(pos, pos + 1, formLength);
    pos[formLength] = '"';
    return;
  }
  *pos = ' ';
  if (char* close = findChar(pos + 1 + formLength, '"')) *close = ' ';
}

// Takes the value that starts at pos and terminates it in place; pos moves past it.
//   "a b" c  -> a b (pos at " c")      "x""y"   -> x"y      bare c  -> bare (pos at "c")
char* takeValue(char*& pos) {
  if (*pos == '"') {
    char* start = pos + 1;
    char* read = start;
    char* write = start;
    while (*read) {
      if (*read == '"') {
        if (read[1] == '"') {
          *write++ = '"';
          read += 2;
          continue;
        }
        *write = '\0';
        pos = read + 1;
        return start;
      }
      const size_t n = charLength(read);
      std::memmove(write, read, n);
      write += n;
      read += n;
    }
    *write = '\0';
    pos = read;
    return start;
  }
  char* start = pos;
  while (*pos && !isBlank(*pos)) pos += charLength(pos);
  if (*pos) *pos++ = '\0';
  return start;
}

// An unsigned decimal at pos, at least one digit; false for none or one above 65535.
bool readSmallNumber(const char*& pos, uint16_t& value) {
  if (!isDigit(*pos)) return false;
  uint32_t v = 0;
  for (; isDigit(*pos); ++pos) {
    v = v * 10 + uint32_t(*pos - '0');
    if (v > 0xFFFF) return false;
  }
  value = uint16_t(v);
  return true;
}

bool readInRange(const char*& pos, uint16_t& value, unsigned low, unsigned high) {
  return readSmallNumber(pos, value) && value >= low && value <= high;
}

bool take(const char*& pos, char a, char b) {
  if (*pos != a && *pos != b) return false;
  ++pos;
  return true;
}

}  // namespace

int daysInMonth(unsigned year, unsigned month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

int parseModifiedSince(FileTime& out, const char*& pos, const Clock& clock) {
  SystemTime t = clock.localNow();
  if (*pos != ',' && *pos != '&') {
    uint16_t year, month, day;
    if (!readSmallNumber(pos, year)) return 0;
    if (year < 100)
      year = uint16_t(year + (year < 80 ? 2000 : 1900));
    else if (year <= 1600)
      return 0;
    if (!take(pos, '-', '/') || !readInRange(pos, month, 1, 12) || !take(pos, '-', '/')) return 0;
    if (!readInRange(pos, day, 1, unsigned(daysInMonth(year, month)))) return 0;
    t.year = year;
    t.month = month;
    t.day = day;
  }
  if (!take(pos, ',', '&')) return 0;
  uint16_t hour, minute, second;
  if (!readInRange(pos, hour, 0, 23) || !take(pos, ':', ':') || !readInRange(pos, minute, 0, 59) ||
      !take(pos, ':', ':') || !readInRange(pos, second, 0, 59))
    return 0;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  if (*pos == '.') {
    ++pos;
    // Milliseconds from the first three characters: the digits up to the first non-digit,
    // padded on the right with zeros (".5" is 500, ".05" is 50); further digits are skipped.
    char digits[4] = {'0', '0', '0', '\0'};
    for (int i = 0; i < 3 && isDigit(pos[i]); ++i) digits[i] = pos[i];
    t.milliseconds = uint16_t((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
    while (isDigit(*pos)) ++pos;
  }
  FileTime local;
  if (!systemTimeToFileTime(t, local) || !localFileTimeToUtc(local, out)) return 0;
  return 1;
}

int parseModifiedSince(FileTime& out, char*& pos, const Clock& clock) {
  const char* p = pos;
  const int ok = parseModifiedSince(out, p, clock);
  pos += p - pos;
  return ok;
}

int scanCommandTokens(char* text, CommandLineValues& values, const Clock& clock) {
  values = CommandLineValues{};
  char* pos = text;
  uint32_t* pendingFlag = nullptr;
  char** pendingValue = nullptr;
  for (;;) {
    // A flag counts only when the option word ends here; "/keepalive" sets nothing.
    if (pendingFlag) {
      if (*pos == '\0' || isBlank(*pos) || *pos == '/') *pendingFlag = 1;
      pendingFlag = nullptr;
    }
    if (pendingValue) {
      *pendingValue = takeValue(pos);
      pendingValue = nullptr;
    }
    while (isBlank(*pos)) ++pos;
    if (*pos == '\0') return 1;
    if (*pos == '"') {
      if (const OptionForm* quoted = matchForm(pos + 1)) {
        unquoteWholeArgument(pos, *quoted);
        while (isBlank(*pos)) ++pos;
      }
    }
    const OptionForm* form = matchForm(pos);
    if (!form) return 0;
    pos += std::strlen(form->text);
    switch (form->kind) {
      case OPTION_S:
        if (*pos == ':') {
          ++pos;
          pendingValue = &values.saveFolder;
        } else {
          pendingFlag = &fetchOptions.mirrorFolders;
        }
        break;
      case OPTION_POST:
        fetchOptions.usePost = 1;
        pendingValue = &(values.*form->value);
        break;
      case OPTION_VALUE:
        pendingValue = &(values.*form->value);
        break;
      case OPTION_LOG_DIR:
        values.logPathIsFile = 0;
        pendingValue = &values.logPath;
        break;
      case OPTION_LOG_FILE:
        values.logPathIsFile = 1;
        values.logAllWanted = 1;
        pendingValue = &values.logPath;
        break;
      case OPTION_DATE: {
        FileTime time;
        if (!parseModifiedSince(time, pos, clock)) {
          values.uri = nullptr;
          values.listFile = nullptr;
          return 0;
        }
        values.modifiedSince = time;
        values.modifiedSinceGiven = 1;
        break;
      }
      case OPTION_COUNT: {
        // Digits only; a count too large for 32 bits stays at the largest one.
        uint64_t count = 0;
        for (; isDigit(*pos); ++pos) {
          count = count * 10 + uint64_t(*pos - '0');
          if (count > 0xFFFFFFFFu) count = 0xFFFFFFFFu;
        }
        fetchOptions.*form->flag = uint32_t(count);
        break;
      }
      case OPTION_CONNS: {
        // 1 to 16 in digits; anything else shows the usage text and nothing is fetched.
        uint32_t count = 0;
        int digits = 0;
        for (; isDigit(*pos) && digits < 3; ++pos, ++digits) count = count * 10 + uint32_t(*pos - '0');
        if (digits == 0 || isDigit(*pos) || count < 1 || count > 16) {
          values.helpWanted = 1;
          return 0;
        }
        fetchOptions.*form->flag = count;
        break;
      }
      case OPTION_FLAG:
        pendingFlag = &(fetchOptions.*form->flag);
        break;
      case OPTION_HELP:
        pendingFlag = &values.helpWanted;
        break;
    }
  }
}

int uriLengthOk(const char* text) { return std::strlen(text) < size_t(kUriSize); }
int pathLengthOk(const char* text) { return std::strlen(text) < size_t(kPathSize); }
int longTextLengthOk(const char* text) { return std::strlen(text) < size_t(kLongTextSize); }

const char kUsageText[] =
    "使用法: Korvane [/g] [{/1.0|/a}] {/f:\"URI_list_file\"|/{u|p}:\"URI[<alt_name>]\"} [/r:\"Referer\"] "
    "[/x:\"Proxy\"] [/body:\"body_file\"] [/header:\"header_file\"] [/m:modified_since] [/keep] "
    "[/type:\"content_type\"] [/accept:\"accepts\"] [/char:\"charsets\"] [/encode:\"encodings\"] [/lang:\"languages\"] "
    "[/cookie:\"cookies\"] [/ua:\"user_agent\"] [/retry:count] [/wait:seconds] [/conn:N] [/nosync] [/s[:\"path\"]] "
    "[{/l:\"log_path\"|/l:\"log_file\"}] [/i:\"ini_file\"]\n"
    "\n"
    "     /g - -- 起動後自動で開始し終了後に閉じる\n"
    "     /1.0 -- HTTP1.0を使用\n"
    "     /a ---- Absolute URLを使用\n"
    "     /f ---- URIをリストファイルで指定\n"
    "     /u ---- URIをコマンドラインで指定,alt_nameで保存ファイル名指定\n"
    "     /p ---- /uと同じ,GETの代わりにPOSTを実行\n"
    "     /r ---- Referer URIを指定\n"
    "     /x ---- Proxy URIを指定\n"
    "     /body-- Bodyファイルを指定\n"
    "     /Header Headerファイルを指定\n"
    "     /m ---- 指定日付から更新されていたら取得\n"
    "             modefied_since=[yy]yy{-|/}mm{-|/}dd{,|&}hh:mm:ss\n"
    "     /keep - Connection Keep-Alive\n"
    "     /type-- Contnet-Typeを指定\n"
    "     /accept Acceptを指定\n"
    "     /char - Accept-Charsetを指定\n"
    "     /encode Accept-Encodeingを指定\n"
    "     /lang - Accept-Languageを指定\n"
    "     /cookie Cookieを指定\n"
    "     /ua --- User Agent文字列指定\n"
    "     /retry  リトライ回数を指定\n"
    "     /wait - 最初のリトライ前の待ち秒数を指定(倍々に増える,0で待たない)\n"
    "     /conn - 大きなファイル1つを同時に取得する接続数(1～16)\n"
    "     /nosync 取得したファイルをディスクに同期しない\n"
    "     /s ---- URIと同様のフォルダ構成または直接pathフォルダにファイルを作成\n"
    "     /l ---- ログ保存フォルダにLog_path指定\n"
    "     /log -- ログ保存ファイル指定\n"
    "     /i ---- 初期設定ファイルにIni_fileを指定";
