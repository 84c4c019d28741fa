// The scan of a copied text for http and https URIs and what becomes of each: a Referer
// candidate while Shift is held, else a save dialog with a proposed name and a new list entry.
// No window here: the dialog and the Shift key come in as calls, the rows through front/.
#pragma once
#include <cstddef>
#include "platform/codepage.h"

// One URI found in a text: it starts at start and is length bytes long; the scan goes on at next.
struct FoundUri {
  size_t start, length, next;
};

// Finds the next URI at or after offset pos of text (length bytes; URIs found earlier may have
// been terminated in place, so the length is given). A URI begins at "http://" or
// "https://" (any letter case) standing at the start of the text or after a tab, CR, LF,
// space or double quote; it runs to the first double quote, '>', CR or LF (or the end), less
// the tabs, CRs, LFs, spaces, double quotes and '>' at its end. 0 when there is none.
//   "<a href=\"http://h/a\">" -> "http://h/a"    "xhttp://h" -> none    "(http://h)" -> none
int findUri(const char* text, size_t length, size_t pos, FoundUri& found, CodePage cp = kProgramCodePage);

// Room for a proposed name beside a URI of uriLength bytes and the last folder:
// min(1021 - uriLength, 258 - its length); may be 0 or negative (no room).
int nameRoom(size_t uriLength, const char* lastFolder);

// Proposes the local name N (kUriSize bytes) and the rename flag F for a URI with room R.
// A folder URI (last segment empty or starting with '?') gives the segment before it cut to
// R - 4 bytes and ".htm", F = 1; otherwise the last segment without its query, shortened to
// R bytes keeping up to three characters of its extension; F = 0 when the segment holds a
// query. No cut splits a character. R too small for any name gives an empty N.
//   ("http://h/dir/", 200) -> "dir.htm", 1   ("http://h/a.cgi?x=1", 200) -> "a.cgi", 0
void proposeName(const char* uri, int room, char* name, int* rename, CodePage cp = kProgramCodePage);

// The save dialog as the scan calls it: the URI is in scratchEntry.uri; lastSegment S, the
// proposal name (kUriSize bytes, in and out), mode and the rename flag (in and out). On OK
// and Save all the chosen folder and Referer are in scratchEntry.saveFolder and referer.
// Returns a SaveAsAnswer.
using SaveAsCall = int (*)(const char* lastSegment, char* name, int mode, int* rename);

// Works through text: each URI
// found while shiftHeld() says so joins the Referer candidates; every other one is offered
// through saveAs (Cancel skips it, Cancel all ends the scan, Save all adds the rest without a
// dialog with the same folder and Referer) and appended to uriList with "<N>" or "<>" and a
// row (frontAddRow, not selected). Memory or row failures are shown through front/. Returns
// the number of entries added.
int scanClipboardText(const char* text, SaveAsCall saveAs, int (*shiftHeld)(), CodePage cp = kProgramCodePage);
