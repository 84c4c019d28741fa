// The program's folder and the two path helpers that list files, local names and logs use:
// the file-name part of a path and the extension of that file name.
#pragma once

// The folder of the program's settings and default list, ending in the path separator
// (empty text when there is none). Worked out on first use and kept; worked out again
// while it is still empty.
const char* moduleFolder();
// Forgets the kept folder, so the next call works it out again. For tests.
void resetModuleFolder();

// The part of path after its last separator. Without a separator: the part after the
// colon of a drive prefix ("C:name", "\\?\C:name"), else the whole path. Only the first
// colon of the path is looked at. Returns a pointer into path.
//   "C:\a\b.txt" -> "b.txt"   "C:b.txt" -> "b.txt"   "\\?\C:b" -> "b"   "b.txt" -> "b.txt"
const char* pathFileName(const char* path);
char* pathFileName(char* path);

// The text after the last '.' of pathFileName(path), or the empty text at the end of path
// when the file name has no '.'. Returns a pointer into path.
//   "a\b.tar.gz" -> "gz"   "a.b\c" -> "" (at the end)   "x." -> ""
const char* pathExtension(const char* path);
char* pathExtension(char* path);
