// Dynamic libraries on Linux: dlopen, dlsym, dlclose.
#include "platform/dynlib.h"

#include <dlfcn.h>

LibHandle loadLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* findSymbol(LibHandle lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void freeLibrary(LibHandle lib) {
  if (lib) dlclose(lib);
}
