// A fresh folder under the system's temporary folder for tests that write files, and the
// whole-file writes and reads those tests check their results with.
#pragma once
#include <string>

// Makes a new folder "korvane-<tag>-" plus a random number, the tick and a count under the
// system's temporary folder, never one that exists already, so that tests running at once
// in several processes never share one; its path (no separator at the end), or "" when it
// could not be made.
std::string makeTempFolder(const char* tag);
// Removes folder and everything in it; a folder that is gone already is fine.
void removeTempFolder(const std::string& folder);

// folder + the path separator + leaf.
std::string pathIn(const std::string& folder, const char* leaf);
// Writes content as the whole file name (a failed test when it cannot be opened).
void writeTestFile(const std::string& name, const std::string& content);
// The whole content of file name, or "<missing>" when it cannot be opened.
std::string readTestFile(const std::string& name);
