// What the save-as dialog decides without a window: the state it keeps for the run (Referer
// history, the Referer candidates collected with Shift, the attach-Referer flag), its file
// filter, the name and folder it hands back, and the "<name>" marker of a URI.
#pragma once
#include <cstddef>
#include <cstdint>
#include "config/fetch_options.h"
#include "platform/codepage.h"

constexpr size_t kRefererHistorySize = 4096;
constexpr size_t kRefererCandidatesSize = 4096;

// Answers of saveAsDialog.
enum SaveAsAnswer : int {
  SAVE_AS_CANCEL_ALL = -1,
  SAVE_AS_CANCEL = 0,
  SAVE_AS_OK = 1,
  SAVE_AS_SAVE_ALL = 2,
};
enum SaveAsMode : int {
  SAVE_AS_CLIPBOARD = 0,
  SAVE_AS_ENTRY = 1,
};

// The save dialog's memory for the run, owned by the window thread.
struct SaveAsState {
  char refererHistory[kRefererHistorySize];  // '|'-separated, kept in memory only
  // URIs copied with Shift held, each with its terminator, one after the other.
  char candidates[kRefererCandidatesSize];
  uint32_t candidateFill;  // bytes of candidates in use
  uint32_t attachReferer;  // last state of the dialog's "リクエストに付加" box
};
extern SaveAsState saveAsState;
void resetSaveAsState();

// Adds uri to the Referer candidates and sets attachReferer. A URI that no longer fits is
// dropped (the ones collected before stay). 1 when it was added.
int addRefererCandidate(const char* uri);

// The save dialog's filter for a proposed file name, as the system wants it (pairs of
// zero-terminated texts, the list ending in an empty text): with an extension E
// "E files", "*.E"; without one "name file", "*.*". pattern receives the pattern alone.
// Returns the bytes of the filter including both final terminators, 0 when it did not fit.
size_t makeSaveFilter(const char* fileName, char* filter, size_t filterSize, char* pattern, size_t patternSize);

// After OK: path is the dialog's result (folder, separator, file name C at nameOffset), S the
// URI's last segment, name the proposal N (kUriSize bytes), rename the state of the rename box.
// N becomes C when N was given, or when C differs from S (letter case ignored); with rename
// set N becomes empty, else an empty N becomes S. path is cut to the chosen folder, without a
// final separator unless it is a drive root ("C:\"); lastFolder (kPathSize) gets the same.
void finishSaveAs(char* path, size_t nameOffset, const char* lastSegment, char* name, int rename, char* lastFolder,
                  CodePage cp = kProgramCodePage);

// Where the folder of path ends when the file name starts at nameOffset: before the
// separator, except that a drive root keeps it. "C:\d\a.zip", 5 -> 4; "C:\a.zip", 3 -> 3.
size_t folderEnd(const char* path, size_t nameOffset);

// The name marker of a URI: when the last segment holds '<' and uri ends with '>', name gets
// the text between (kUriSize bytes), uri is cut at the '<' and rename is 0; the empty marker
// "<>" gives rename 1 and name = the last segment up to its '?' when it holds one (else
// empty). Without a marker name is empty and rename 1.
void splitNameMarker(char* uri, char* name, int* rename, CodePage cp = kProgramCodePage);

// Appends "<name>" when name is not empty, else "<>" when rename is set, to uri (kUriSize
// bytes). A name longer than the room left is cut (never inside a character); without room
// for the marker uri stays as it is and 0 is returned.
int appendNameMarker(char* uri, const char* name, int rename, CodePage cp = kProgramCodePage);

// The last segment of uri (after its last '/'), or the whole text without a '/'.
const char* lastSegment(const char* uri, CodePage cp = kProgramCodePage);
