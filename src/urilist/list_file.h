// List files: the text file of URIs (one per line, with /r:, /s:, /m: and /i options) that
// fills the UriList at start-up, and the write-back at closing, with fetched entries moved
// to the companion "did" file on request.
#pragma once
#include <cstddef>
#include <cstdio>
#include "config/fetch_options.h"
#include "platform/clock.h"
#include "urilist/uri_entry.h"
#include "urilist/uri_list.h"

// Longest piece of a line read at once; a longer line is taken as several lines.
constexpr int kListLineSize = 2355;

// What one line of a list file gives.
enum ListLineKind : int {
  LIST_LINE_NONE = 0,            // comment or nothing left: no entry
  LIST_LINE_ENTRY = 1,           // entry filled (its URI may still lack a '/')
  LIST_LINE_DEFAULT_FOLDER = 2,  // a "/s:" in the first column: the default folder changed
  LIST_LINE_DROPPED = 3,         // an over-long folder, Referer or URI: dropped silently
};

// Reads one line (a piece of at most kListLineSize bytes, line end removed) in place: the
// options are taken out of it and the rest becomes the URI. defaultFolder (kPathSize bytes)
// is the folder of entries without their own "/s:" and is replaced by a first-column "/s:".
// entry is zero-filled first.
//   "http://h/a /r:http://h/ /s:d"   -> uri "http://h/a", referer "http://h/", folder "d"
//   "/s:\"C:\\x y\""                  -> default folder "C:\x y", no entry
//   "/r:x http://h/a"                -> uri "/r:x http://h/a" (no Referer at the start)
//   "http://h/a /i"                  -> result 14      "http://h/a/i", "http://h/a /ix" -> not
//   "http://h/a /m:2020-13-1,0:0:0"  -> the option stays in the URI
int parseListLine(char* line, char* defaultFolder, UriEntry& entry, const Clock& clock = kSystemClock);

// The check every entry passes before it is added (the command line's proxy and user-agent
// checks): 1 to go on; 0 after it showed its message, which ends the load.
using ListEntryCheck = int (*)(void* context);

// Loads the list file into list and gives every entry its row (frontAddRow), growing the
// list once for the lines counted. A missing file loads nothing, silently; one that exists
// but cannot be opened shows "リストファイルが開けません!". maxLines > 0 reads only that many
// lines. check may be null. Returns 1 when the whole file was read (or there was none), 0
// when the load ended early on an error (its message shown).
int loadListFile(const char* fileName, UriList& list, ListEntryCheck check, void* checkContext,
                 int maxLines = 0, const Clock& clock = kSystemClock);

// The "did" file of a list file: the extension replaced by "did", or "did" appended to a
// name without one. 1, or 0 when it does not fit into out.
//   "C:\x\list.lst" -> "C:\x\list.did"     "/x/list" -> "/x/listdid"
int didFileName(const char* listFile, char* out, size_t outSize);

// Writes list back into the list file. When an entry is done or not modified it first asks
// "取得済みのURIをリストから削除しますか(Y)?"; Yes moves those entries to the end of the "did"
// file. The new list is written beside the old one and renamed over it, so a failed write
// leaves the old list whole; entries that cannot go to the "did" file stay in the list.
// Nothing is written when the list cannot be pinned (it never held an entry) or fileName is
// null or empty. Returns 1 when the list was written (or there was nothing to write), 0 on a
// failure (after "リストファイルが開けません!").
int writeListFile(const char* fileName, UriList& list);

// Appends one list line for entry to out ("%s /r:%s /s:%s%s\r\n" or "%s /s:%s%s\r\n"),
// with the " /i" suffix when withSuffix is set and the entry is ignored. A Referer or folder
// holding a blank, a tab or a CR is written in double quotes, so that the line reads back as
// the same entry, and a URI that begins with ';' gets a blank before it, so that its line is
// not read as a comment. Returns 0 on a write error.
int writeListLine(FILE* out, const UriEntry& entry, int withSuffix);
