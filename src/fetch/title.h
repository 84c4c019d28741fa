// The title of a saved HTML page, for naming a page whose URI names no file: a scan of the
// page through a 1024-byte window for <meta ... charset=...> and <title>, and the conversion
// of the title to a file name in the program's code page.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/codepage.h"

enum TitleCharset : int32_t {
  TITLE_CHARSET_UNKNOWN = 0,
  TITLE_CHARSET_SJIS = 1,    // "shift_jis", "x-sjis"
  TITLE_CHARSET_EUCJP = 2,   // "euc-jp"
  TITLE_CHARSET_SINGLE = 3,  // "iso-8859-1", "utf-8", "windows-1252": bytes taken as they are
};

constexpr size_t kTitleWindowSize = 1024;
constexpr size_t kTitleSize = 260;  // title bytes with their terminator

struct TitleScan {
  char window[kTitleWindowSize + 1];
  size_t filled;         // bytes in window
  size_t kept;           // bytes left in window by the last look at it
  uint32_t inMeta;       // the window begins with "<meta "
  uint32_t inTitle;      // the window begins with "<title>"
  uint32_t finished;     // charset known and title taken, or the input ended
  int32_t charset;       // a TitleCharset
  uint32_t titleTaken;
  char title[kTitleSize];  // the raw title bytes, terminated
};

void startTitleScan(TitleScan& scan);
// Feeds the next bytes of the page. Returns 1 when the scan has finished (charset known and a
// title taken) and needs no more input, else 0.
int feedTitleScan(TitleScan& scan, const char* data, size_t size);
// The end of the page: scans what is left in the window.
void finishTitleScan(TitleScan& scan);
// The whole scan over one buffer.
void scanTitle(const char* data, size_t size, TitleScan& scan);

// The file name for the page (name, nameSize bytes): the title converted to code page cp
// followed by ".htm". Shift_JIS titles keep their double-byte characters; EUC-JP ones become
// Shift_JIS (JIS X 0208 arithmetic); other charsets keep every byte; then the text is
// converted from 932 to cp when cp is UTF-8, and the single-byte '"' '*' '/' ':' '?' '\\'
// become full-width (safeNameChar). Returns 1 with the name; 0 (name empty) when no title was
// taken, the title is empty or would not give a safe file name ('<', '>', '|', control bytes
// such as line breaks, an invalid sequence, a reserved device name, see isSafeLocalName), or
// it does not fit. A 0 counts as no title: the file is numbered instead.
int titleFileName(const TitleScan& scan, char* name, size_t nameSize, CodePage cp = kProgramCodePage);
