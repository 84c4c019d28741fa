// The program's own files: what a run reads to be itself and to decide whom it trusts (its
// executable, the TLS libraries beside it, the settings file, the list file and its "did"
// file, the log files, the trusted authorities the settings name). Start-up registers them;
// the naming of a download looks here, so that no download ever lands on one of them.
#pragma once
#include "platform/files.h"

enum OwnFileKind : int {
  OWN_FILE = 0,          // the file itself
  OWN_DAILY_LOGS = 1,    // the daily log files ("20240131.log") of this folder
  OWN_FOLDER_FILES = 2,  // every file of this folder (a folder of trusted authorities)
};

// Registers path (made full first; a folder for the folder kinds). 1, or 0 when it cannot be
// made full or the registry is full (it holds 32).
int addOwnFile(const char* path, int kind = OWN_FILE);
// Whether path (made full first) is one of the own files: the same name in the same folder,
// compared by this system's name rules, the folders also by identity (another spelling of an
// existing folder), or one existing file by identity. 1 also when path cannot be made full.
int isOwnFile(const char* path);
// The two halves of isOwnFile: a full path that names an own file (by name and folder, no look
// at the file itself), and the identity of an existing file that is an own file.
int namesOwnFile(const char* fullPath);
int isOwnFileIdentity(const FileIdentity& id);
// Whether a bare file name is the name of an own file (of any folder), or a daily log name
// while daily logs are registered. For names that a server chose, before a folder is known.
int isOwnFileName(const char* name);
// Forgets every registered file. For start-up and tests.
void resetOwnFiles();
