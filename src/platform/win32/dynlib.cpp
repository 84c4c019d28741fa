// Dynamic libraries on Windows: loaded only from the program's folder or the system folder,
// never from the current folder, so a planted DLL there is not picked up.
#include "platform/dynlib.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

LibHandle loadLibrary(const char* name) {
  std::wstring wide;
  if (!toWide(name, wide)) return nullptr;
  return LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* findSymbol(LibHandle lib, const char* name) {
  if (!lib) return nullptr;
  FARPROC proc = GetProcAddress(static_cast<HMODULE>(lib), name);
  void* address;
  static_assert(sizeof address == sizeof proc);
  memcpy(&address, &proc, sizeof address);
  return address;
}

void freeLibrary(LibHandle lib) {
  if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}
