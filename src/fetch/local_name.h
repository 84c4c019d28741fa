// The naming rules of a download's local file: the name taken from the URI path, an
// "<alt_name>" or a redirect target; the checks that keep it inside its folder; the local path
// composed from the save folder or the mirrored URI folders; safe bytes of a title name.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/codepage.h"
#include "platform/name_rules.h"

// The name of a page whose URI names no file; renamed after its title when complete.
extern const char UnknownTitleName[];  // "KorvaneUnknownTitle"
// The longest local path accepted, in bytes (the path fields hold 292 with the terminator).
constexpr size_t kMaxLocalPath = 291;

// Whether name can stand as a file name without leaving its folder: refused are "", ".",
// "..", names holding '/' or '\\', with NAME_RULES_WINDOWS also ':', reserved device names
// and a final dot or blank, and with fromRedirect a name beginning with '.'. Control bytes
// (below 0x20, and 0x7F) are refused too. Multibyte-aware in code page cp.
int isSafeLocalName(const char* name, int fromRedirect, int rules = platformNameRules(),
                    CodePage cp = kProgramCodePage);
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 (any case), alone or before a '.' or
// blanks ("nul.txt", "Con .htm"); these name devices on Windows, not files.
int isReservedDeviceName(const char* name);

// What the log says of a name that is not taken: "Unsafe local name %s !".
extern const char kUnsafeLocalNameLog[];

// Whether a name that a server chose (a redirect target's last segment, a page title) is a
// plain data file name, the same rule in both builds: after the final dots and blanks that
// Windows drops, its extension is none that Windows runs or loads by itself (".exe", ".dll",
// ".ini", ".lnk", ... any case; so no "libssl-3-x64.dll"), and it is none of the program's
// fixed file names ("Korvane.exe", "Korvane.ini", "Korvane.lst", ...). Multibyte-aware.
//   "report.pdf" -> 1   "page.htm" -> 1   "setup.exe" -> 0   "LIBSSL-3-X64.DLL." -> 0
//   "evil.dll " -> 0    "Korvane.lst" -> 0
int isPlainDataName(const char* name, CodePage cp = kProgramCodePage);

// Whether a name that a server chose may be taken: a plain data name (isPlainDataName) that
// is no own file's name (config/own_files.h, isOwnFileName).
int mayTakeServerName(const char* name);

// Whether a download at localPath would land on one of the program's own files (see
// config/own_files.h): localPath itself or one of the names kept beside it (".Get", ".ETag",
// ".err"). 1 also when a side name does not fit.
int touchesOwnFile(const char* localPath);
// The same by the names alone, without a look at the files (one full path made): the
// download's own look at its files checks the identity of those that exist
// (examineLocalState, and the ".err" file where it is opened).
int namesOwnFileBeside(const char* localPath);

// Chooses the file name of an attempt (name, nameSize bytes, e.g. 292):
//   entryPath "dir/file.txt"           -> "file.txt"
//   entryPath "page<mine.htm>"         -> "mine.htm", entryPath cut to "page"
//   entryPath "page<>"                 -> "page", entryPath cut to "page"
//   entryPath "dir/", "" or "?x"       -> "KorvaneUnknownTitle"
//   redirects > 0, no alternative name -> the last segment of targetPath (cut at '?') when
//                                        it is a plain data name and no own file's name;
//                                        else the name from entryPath as without the
//                                        redirect, and refused (refusedSize bytes) gets the
//                                        server's name for the log
// The name is cut at its first '?'. refused is "" when nothing fell back (it may be null). entryPath is cut at the '<'
// of an alternative name (or of a bare '<'), so the request does not carry it. Returns 1 when the name is safe
// (isSafeLocalName, with fromRedirect when the redirect chose it); 0 when it is unsafe or did
// not fit, name then holds (as much as fits of) the refused name for "Unsafe local name %s !".
int chooseLocalName(char* entryPath, uint32_t redirects, const char* targetPath, char* name, size_t nameSize,
                    char* refused = nullptr, size_t refusedSize = 0);

// Composes the local path (localPath, kMaxLocalPath + 1 bytes) and the offset of its name:
//   saveFolder "D:\save" (Windows) -> "D:\save\name"; "C:\" -> "C:\name" (no doubled separator)
//   saveFolder "", mirror 1        -> the folders of mirrorPath (the entry path; every '/'
//                                     ends a folder, the query included; its last segment
//                                     is replaced by name) joined by the separator
//   saveFolder "", mirror 0        -> name alone (the current folder)
// Returns 1 on success. Returns 0 when a mirrored folder segment is unsafe (empty, "." or ".."
// or failing isSafeLocalName) or the path would be longer than kMaxLocalPath; localPath is
// then the refused segment or as much of the path as fits, for the log; nameOffset 0.
int composeLocalPath(const char* saveFolder, int mirror, const char* mirrorPath, const char* name, char* localPath,
                     size_t localPathSize, uint32_t& nameOffset);

// The next separator in localPath at or after from that ends a folder to be made before the
// file is created; null when only the file name is left. A separator at offset 0 (a root) and
// one at offset 2 behind a drive letter's ':' are skipped. Multibyte-aware.
char* nextFolderEnd(char* localPath, char* from);

// Appends byte b of a title at out[pos] (outSize bytes, terminator kept): the six characters
// that cannot stand in a Windows file name ('"', '*', '/', ':', '?', '\\') become their
// full-width forms in code page cp (0x81 0x68 / 0x96 / 0x5E / 0x46 / 0x48 / 0x8F in 932,
// U+201D U+FF0A U+FF0F U+FF1A U+FF1F U+FFE5 in UTF-8); every other byte is written as it is.
// Returns 1 and advances pos, or 0 (nothing written) when it does not fit.
int safeNameChar(char* out, size_t outSize, size_t& pos, unsigned char b, CodePage cp = kProgramCodePage);
