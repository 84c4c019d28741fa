// One settings value (ProfileItem): where it lives in the settings file, where it lives in
// memory, its default and its type; readProfileItem and writeProfileItem move it between.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum ProfileFlags : uint32_t {
  PROFILE_STRING = 0x80000000u,  // text; bits 0-30 hold the storage size, terminator included
  PROFILE_YESNO = 0x10,          // 32-bit 0/1, written "Yes" / "No"
  PROFILE_DOUBLE = 0x20,         // 8-byte floating point
  PROFILE_HEX = 0x40000000,      // unsigned, written in upper-case hexadecimal
  PROFILE_SIGNED = 0x20000000,   // signed decimal (neither HEX nor SIGNED: unsigned decimal)
  PROFILE_DWORD = 1,             // width 32 bits (also when no width bit is set)
  PROFILE_BYTE = 2,              // width 8 bits
  PROFILE_WORD = 4,              // width 16 bits
};

struct ProfileItem {
  const char* section;
  const char* key;
  // A string item's default text (null = empty); for the other types the address of a value
  // of the item's type and width (null = zero).
  const void* defaultValue;
  // Where a read stores the value and a write takes it from; may be null for a read.
  void* storage;
  // Null: "Korvane.ini" in moduleFolder(); a name with a path separator: used unchanged;
  // a bare name: in the system's settings folder.
  const char* fileName;
  uint32_t flags;
};

// Reads the item and stores it into storage (when given). Returns the characters read for
// a string or a double, the value for Yes/No, the 32-bit value parsed for a number. A
// number whose text does not begin with a number reads as the default. 0, with storage
// untouched, when the file name cannot be resolved.
int32_t readProfileItem(const ProfileItem& item);
// Writes the value at storage. 1 on success, else as writeProfileItems.
int writeProfileItem(const ProfileItem& item);
// Writes n items in their order; items of one file that follow one another are written in
// one pass over that file (one read, one replace, one hold of its lock). onlyWhenMissing,
// when given, holds one flag per item: set, the item is written only where the file has no
// value for it. 1 when every item was written; otherwise the IniWriteResult of the first
// write of a file that failed, or 0 for an item that had no value or file (the others are
// still written).
int writeProfileItems(const ProfileItem* const* items, int n, const int* onlyWhenMissing = nullptr);
// The text that writing the item puts into the file: the value at storage in the item's
// form. 0 when there is nothing to write (no storage, a text without its terminator).
int formatProfileValue(const ProfileItem& item, std::string& out);

// The file an item's fileName stands for, into out. 1, or 0 when there is none or it does
// not fit.
int resolveProfileFile(const char* fileName, char* out, size_t outSize);

// A file or folder that a value of the settings file names (fileName as in a ProfileItem),
// into out: an absolute value as it stands; a relative one beside the settings file, in its
// folder, never in the current folder. 1, or 0 when the settings file cannot be resolved or
// it does not fit.
//   "C:\k\Korvane.ini" + "ca.pem" -> "C:\k\ca.pem"    + "D:\x.pem" -> "D:\x.pem"
//   "/k/Korvane.ini" + "certs/ca.pem" -> "/k/certs/ca.pem"    + "/etc/ca.pem" -> "/etc/ca.pem"
int resolveBesideSettings(const char* fileName, const char* value, char* out, size_t outSize);
