// The table of persistent settings as ProfileItems and its read-all and write-all passes.
// Every item names the settings file in use, so /i: moves all of them to another file.
#include "app/settings.h"

#include <cstring>

#include "config/profile.h"
#include "diag/log.h"

namespace {

const char* const kColumnKeys[kColumnCount] = {"Column0", "Column1", "Column2", "Column3"};
constexpr uint32_t kDefaultWidths[kColumnCount] = {200, 20, 180, 80};

const char* settingsFileName() { return fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr; }

// The items in their reading and writing order. Numbers and switches take the value their
// target holds as the default; the texts take a copy of it, since the read writes into it.
struct SettingsTable {
  uint32_t logDefaults[5];
  int32_t windowDefaults[4];
  uint32_t widthDefaults[kColumnCount];
  char recentDefault[kRecentFoldersSize];
  char lastDefault[kPathSize];
  ProfileItem logItems[5];
  ProfileItem columnItems[kColumnCount];
  ProfileItem recentItem, lastItem;
  ProfileItem windowItems[4];
};

void buildTable(SettingsTable& t, PersistentSettings& s, LogSwitches& log) {
  const char* file = settingsFileName();
  uint32_t* logTargets[5] = {&log.all, &log.header, &log.progress, &log.apiError, &log.error};
  const char* logKeys[5] = {"All", "Header", "Progress", "ApiError", "Error"};
  for (int i = 0; i < 5; ++i) {
    t.logDefaults[i] = *logTargets[i];
    t.logItems[i] = ProfileItem{"Log", logKeys[i], &t.logDefaults[i], logTargets[i], file, PROFILE_YESNO};
  }
  for (int i = 0; i < kColumnCount; ++i) {
    t.widthDefaults[i] = s.columnWidths[i];
    t.columnItems[i] = ProfileItem{"Window", kColumnKeys[i], &t.widthDefaults[i], &s.columnWidths[i], file, PROFILE_DWORD};
  }
  std::memcpy(t.recentDefault, s.recentFolders, sizeof t.recentDefault);
  t.recentDefault[sizeof t.recentDefault - 1] = '\0';
  std::memcpy(t.lastDefault, s.lastFolder, sizeof t.lastDefault);
  t.lastDefault[sizeof t.lastDefault - 1] = '\0';
  t.recentItem = ProfileItem{"Folder", "Recent", t.recentDefault, s.recentFolders, file,
                             PROFILE_STRING | uint32_t(sizeof s.recentFolders)};
  t.lastItem = ProfileItem{"Folder", "Last", t.lastDefault, s.lastFolder, file, PROFILE_STRING | uint32_t(sizeof s.lastFolder)};
  int32_t* windowTargets[4] = {&s.windowLeft, &s.windowTop, &s.windowRight, &s.windowBottom};
  const char* windowKeys[4] = {"Left", "Top", "Right", "Bottom"};
  for (int i = 0; i < 4; ++i) {
    t.windowDefaults[i] = *windowTargets[i];
    t.windowItems[i] =
        ProfileItem{"Window", windowKeys[i], &t.windowDefaults[i], windowTargets[i], file, PROFILE_SIGNED | PROFILE_DWORD};
  }
}

}  // namespace

PersistentSettings persistentSettings = {{200, 20, 180, 80}, "", "", 0, 0, 0, 0};

void resetPersistentSettings() {
  std::memset(&persistentSettings, 0, sizeof persistentSettings);
  std::memcpy(persistentSettings.columnWidths, kDefaultWidths, sizeof kDefaultWidths);
}

void readSettings(PersistentSettings& s) {
  SettingsTable table;
  LogSwitches log = currentLogSwitches();  // the log's own, changed under its lock
  buildTable(table, s, log);
  for (const ProfileItem& item : table.logItems) readProfileItem(item);
  if (fetchOptions.logPathIsFile && !log.all && !log.header && !log.progress && !log.apiError && !log.error)
    log.all = 1;
  setLogSwitches(log);
  for (int i = 0; i < kColumnCount; ++i) {
    readProfileItem(table.columnItems[i]);
    if (s.columnWidths[i] < kColumnWidthMin) s.columnWidths[i] = kColumnWidthMin;
    if (s.columnWidths[i] > kColumnWidthMax) s.columnWidths[i] = kColumnWidthMax;
  }
  readProfileItem(table.recentItem);
  readProfileItem(table.lastItem);
  for (const ProfileItem& item : table.windowItems) readProfileItem(item);
}

void writeSettings(const PersistentSettings& settings, int writeWindowRect) {
  SettingsTable table;
  PersistentSettings copy = settings;  // the items point at their storage; the caller's stays as it is
  LogSwitches log = currentLogSwitches();
  buildTable(table, copy, log);
  // All of a closing's values go into the file in one pass, so a run beside this one never
  // finds the file with only some of them written, and never loses its own.
  constexpr size_t kItemCount = sizeof table.logItems / sizeof table.logItems[0] + kColumnCount + 2 +
                                sizeof table.windowItems / sizeof table.windowItems[0];
  const ProfileItem* items[kItemCount];
  int n = 0;
  for (const ProfileItem& item : table.logItems) items[n++] = &item;
  for (int i = 0; i < kColumnCount; ++i) {
    if (copy.columnWidths[i] < 1) break;
    items[n++] = &table.columnItems[i];
  }
  items[n++] = &table.recentItem;
  items[n++] = &table.lastItem;
  if (writeWindowRect)
    for (const ProfileItem& item : table.windowItems) items[n++] = &item;
  writeProfileItems(items, n);
}
