// Dynamic libraries: load by name, find a symbol, free.
#pragma once

using LibHandle = void*;

// Loads a library by file name. On Windows only the program's folder and the system
// folder are searched, never the current folder. Null on failure.
LibHandle loadLibrary(const char* name);
void* findSymbol(LibHandle lib, const char* name);
void freeLibrary(LibHandle lib);
