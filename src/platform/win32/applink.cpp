// The export OPENSSL_Applink: Windows builds of OpenSSL look it up in the executable to
// reach the program's own C runtime whenever they work on a C stream. The table is
// OpenSSL's documented layout: its length, then 22 stream and file functions.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

namespace {

// Hands the TLS library a table of function addresses, so that its stream and file work runs in
// this program's C runtime. The enumerators are the table's indexes: makeTable fills the slots by
// them, and OPENSSL_Applink returns the one table, built on its first call. Small wrappers give
// the standard streams and the stream checks plain function addresses for their slots.
enum ApplinkSlot {
  APPLINK_STDIN = 1,
  APPLINK_STDOUT,
  APPLINK_STDERR,
  APPLINK_FPRINTF,
  APPLINK_FGETS,
  APPLINK_FREAD,
  APPLINK_FWRITE,
  APPLINK_FSETMOD,
  APPLINK_FEOF,
  APPLINK_FCLOSE,
  APPLINK_FOPEN,
  APPLINK_FSEEK,
  APPLINK_FTELL,
  APPLINK_FFLUSH,
  APPLINK_FERROR,
  APPLINK_CLEARERR,
  APPLINK_FILENO,
  APPLINK_OPEN,
  APPLINK_READ,
  APPLINK_WRITE,
  APPLINK_LSEEK,
  APPLINK_CLOSE,
  APPLINK_MAX = APPLINK_CLOSE,
};
// The slots number themselves from 1, so one added or dropped stops the build here instead of
// shifting every later entry.
static_assert(APPLINK_MAX == 22);

void* appStdin() { return stdin; }
void* appStdout() { return stdout; }
void* appStderr() { return stderr; }
int appFeof(FILE* f) { return feof(f); }
int appFerror(FILE* f) { return ferror(f); }
void appClearerr(FILE* f) { clearerr(f); }
int appFileno(FILE* f) { return _fileno(f); }
// Only 'b' selects binary; every other character gives text mode.
int appFsetmod(FILE* f, char mode) { return _setmode(_fileno(f), mode == 'b' ? _O_BINARY : _O_TEXT); }

// The explicit signatures in makeTable are checked against the runtime's functions before this
// cast erases the type, so a mismatch does not compile.
template <typename F> void* entry(F* f) { return reinterpret_cast<void*>(f); }

void** makeTable() {
  // Static because callers keep using the pointer after the return; 23 entries, as index 0 is
  // taken by the length.
  static void* table[APPLINK_MAX + 1];
  // The number 22 itself sits in the pointer, not an address.
  table[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(APPLINK_MAX));
  table[APPLINK_STDIN] = entry(appStdin);
  table[APPLINK_STDOUT] = entry(appStdout);
  table[APPLINK_STDERR] = entry(appStderr);
  table[APPLINK_FPRINTF] = entry<int(FILE*, const char*, ...)>(fprintf);
  table[APPLINK_FGETS] = entry<char*(char*, int, FILE*)>(fgets);
  table[APPLINK_FREAD] = entry<size_t(void*, size_t, size_t, FILE*)>(fread);
  table[APPLINK_FWRITE] = entry<size_t(const void*, size_t, size_t, FILE*)>(fwrite);
  table[APPLINK_FSETMOD] = entry(appFsetmod);
  table[APPLINK_FEOF] = entry(appFeof);
  table[APPLINK_FCLOSE] = entry<int(FILE*)>(fclose);
  table[APPLINK_FOPEN] = entry<FILE*(const char*, const char*)>(fopen);
  table[APPLINK_FSEEK] = entry<int(FILE*, long, int)>(fseek);
  table[APPLINK_FTELL] = entry<long(FILE*)>(ftell);
  table[APPLINK_FFLUSH] = entry<int(FILE*)>(fflush);
  table[APPLINK_FERROR] = entry(appFerror);
  table[APPLINK_CLEARERR] = entry(appClearerr);
  table[APPLINK_FILENO] = entry(appFileno);
  table[APPLINK_OPEN] = entry<int(const char*, int, ...)>(_open);
  table[APPLINK_READ] = entry<int(int, void*, unsigned int)>(_read);
  table[APPLINK_WRITE] = entry<int(int, const void*, unsigned int)>(_write);
  table[APPLINK_LSEEK] = entry<long(int, long, int)>(_lseek);
  table[APPLINK_CLOSE] = entry<int(int)>(_close);
  return table;
}

}  // namespace

extern "C" __declspec(dllexport) void** OPENSSL_Applink() {
  // C++ runs this initialiser once even when several threads call together, so no caller sees a
  // half-filled table.
  static void** const table = makeTable();
  return table;
}
