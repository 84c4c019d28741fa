// List files: the text file of URIs (one per line, with /r:, /s:, /m: and /i options) that
// fills the UriList at start-up, and the write-back at closing, with fetched entries moved
// to the companion "did" file on request.
#pragma once
#include <cstddef>
#include <string>
#include <vector>
#include "config/fetch_options.h"
#include "platform/clock.h"
#include "urilist/uri_entry.h"
#include "urilist/uri_list.h"

// Longest line taken apart; a longer line gives no entry (it is kept as it is).
constexpr int kListLineSize = 2355;

// What one line of a list file gives.
enum ListLineKind : int {
  LIST_LINE_NONE = 0,            // comment or nothing left: no entry
  LIST_LINE_ENTRY = 1,           // entry filled (its URI may still lack a '/')
  LIST_LINE_DEFAULT_FOLDER = 2,  // a "/s:" in the first column: the default folder changed
  LIST_LINE_DROPPED = 3,         // an over-long folder, Referer or URI: no entry
};

// Reads one line (at most kListLineSize bytes, line end removed) in place: the options are
// taken out of it and the rest becomes the URI. defaultFolder (kPathSize bytes) is the folder
// of entries without their own "/s:" and is replaced by a first-column "/s:". entry is
// zero-filled first. A quoted value runs to the next double quote, two double quotes inside
// it standing for one; a URI in double quotes is taken without them. For LIST_LINE_DROPPED,
// why (when given) gets the reason in words; otherwise it is set to null.
//   "http://h/a /r:http://h/ /s:d"   -> uri "http://h/a", referer "http://h/", folder "d"
//   "/s:\"C:\\x y\""                  -> default folder "C:\x y", no entry
//   "/r:x http://h/a"                -> uri "/r:x http://h/a" (no Referer at the start)
//   "http://h/a /i"                  -> result 14      "http://h/a/i", "http://h/a /ix" -> not
//   "http://h/a /m:2020-13-1,0:0:0"  -> the option stays in the URI
//   "http://h/a /m:2024-01-01,0:0:0/r:x" -> Referer "x" (the blanked date leaves a blank)
//   "\"http://h/a b\" /s:\"x\"\"y\""     -> uri "http://h/a b", folder "x\"y"
int parseListLine(char* line, char* defaultFolder, UriEntry& entry, const Clock& clock = kSystemClock,
                  const char** why = nullptr);

// The check every entry passes before it is added (the command line's proxy and user-agent
// checks): 1 to go on; 0 after it showed its message, which ends the load.
using ListEntryCheck = int (*)(void* context);

// Shows "リストファイルが開けません!", the list file's error box.
void tellListCannotBeOpened();
// Whether the folder that fileName names its file in is there (1; also for a bare name).
int listFolderExists(const char* fileName);

// Loads the list file into list and gives every entry its row (frontAddRow), growing the
// list once for the lines counted. A file that starts with a UTF-8 byte-order mark is read
// as UTF-8 (its lines converted to the program's code page where that is another; a line
// with a character the program's code page cannot hold is kept as it is and noted). Lines
// that give no entry (comments, blank lines, default folders, lines over 2355 bytes, lines
// whose folder, Referer or URI is too long or whose URI holds no '/') are kept for
// writeListFile, and the ones refused for a fault are noted for reportUntakenListLines. A
// missing file loads nothing, silently, unless its folder is missing too (the list could
// never be written there): that, and a file that exists but cannot be opened, show
// "リストファイルが開けません!". maxLines > 0 reads only that many lines. check may be null.
// Returns 1 when the whole file was read (or there was none), 0 when the load ended early
// on an error (its message shown).
int loadListFile(const char* fileName, UriList& list, ListEntryCheck check, void* checkContext, int maxLines = 0,
                 const Clock& clock = kSystemClock);

// Hands each line of the last load that was refused for a fault to sink (the list file's
// name, the line's number from 1, the reason in words), then forgets them. Start-up logs
// them once the log's place and switches are known.
using UntakenLineSink = void (*)(void* context, const char* listFile, int lineNumber, const char* why);
void reportUntakenListLines(UntakenLineSink sink, void* context);
// Hands each line the last write-back kept because it was added to the file while the run
// went on to sink (why is null), then forgets them.
void reportAddedListLines(UntakenLineSink sink, void* context);
// Forgets the kept lines and notes of the last load. For tests.
void resetListFileState();

// The "did" file of a list file: the extension replaced by "did", or "did" appended to a
// name without one. 1, or 0 when it does not fit into out.
//   "C:\x\list.lst" -> "C:\x\list.did"     "/x/list" -> "/x/listdid"
int didFileName(const char* listFile, char* out, size_t outSize);

// What a write-back of the list did.
enum ListWriteResult : int {
  LIST_WRITTEN = 1,            // written (or there was nothing to write)
  LIST_WRITE_FAILED = 0,       // not written, after "リストファイルが開けません!": the file is as it was
  LIST_NOT_WRITTEN_BACK = -1,  // left alone on purpose (writeListFile: the file is read-only)
};

// Writes list back into the list file. The texts are made from the list's own entries, never
// from a copy of them, and the list is not pinned while the question is on screen: when an
// entry is done or not modified it asks
// "取得済みのURIをリストから削除しますか(Y)?"; Yes appends those entries to the "did" file in
// one write (on a new line when the file's last line has no line end). The lines the load
// of this same file kept are written back verbatim, each group after the entry it followed
// (the first entry with that URI), those whose entry is gone at the end; lines the file
// holds now that the load did not find there (put in by hand during the run) follow them
// as they are, noted for reportAddedListLines. A file that was UTF-8 with its mark is
// written back so. The new list is written under a name of its own beside the old one,
// synced and renamed over it, so a failed write leaves the old list whole; entries that
// cannot go to the "did" file stay in the list, and a list that cannot be written takes its
// entries back out of the "did" file, so every entry ends in one of the two. The caller
// holds the list file's lock (start-up takes it for the whole run). Nothing is written when
// the list cannot be pinned (it never held an entry) or fileName is null or empty. Returns
// a ListWriteResult: LIST_NOT_WRITTEN_BACK, silently and before the question, for a list
// file that is read-only (fileIsReadOnly).
int writeListFile(const char* fileName, UriList& list);

// Lines of a list file that gave no entry, kept to be written back as they were (in the
// file's own encoding): each group follows the entry whose URI is anchor (or, unanchored,
// the file's start); a group atEnd goes after every entry.
struct KeptLines {
  bool anchored;
  std::string anchor;
  std::vector<std::string> lines;
  bool atEnd = false;
};

// The entries a text is made of: count records from first, in order (the list's own block,
// or a copy).
struct EntryRange {
  const UriEntry* first = nullptr;
  size_t count = 0;
  EntryRange() = default;
  EntryRange(const UriEntry* entries, size_t n) : first(entries), count(n) {}
  EntryRange(const std::vector<UriEntry>& entries) : first(entries.data()), count(entries.size()) {}
  const UriEntry* begin() const { return first; }
  const UriEntry* end() const { return first + count; }
};

// How a list file's text is written: its entries' lines converted from the program's code
// page to UTF-8 (convert), and the text begun with the UTF-8 mark (utf8Mark).
struct ListTextForm {
  bool convert;
  bool utf8Mark;
};

// The text a write-back gives the list file: the mark, the groups before the first entry,
// then each entry's line (the fetched ones left out when leaveFetched) followed by the first
// group not yet placed that followed its URI or its URI up to a '<' (a title rename appends
// "<name>"), then the groups whose entry is gone, then the lines added to the file meanwhile.
// Every line ends in CR LF; kept and added lines go as they are.
std::string listFileText(EntryRange entries, const std::vector<KeptLines>& groups,
                         const std::vector<std::string>& added, const ListTextForm& form, bool leaveFetched);
// The text appended to the "did" file: the mark when the file is new and the list UTF-8 with
// its mark, a line end first when the file's last line has none (breakFirst), then the line
// of each fetched entry (done or not modified), without the " /i" suffix.
std::string didFileText(EntryRange entries, const ListTextForm& form, bool newFile, bool breakFirst);

// Appends one list line for entry to out ("%s /r:%s /s:%s%s\r\n" or "%s /s:%s%s\r\n"),
// with the " /i" suffix when withSuffix is set and the entry is ignored. A Referer or folder
// holding a blank, a tab, a CR or a double quote is written in double quotes (its own quotes
// doubled), so that the line reads back as the same entry, and a URI that begins with
// ';' gets a blank before it, so that its line is not read as a comment.
void appendListLine(std::string& out, const UriEntry& entry, int withSuffix);
