// The table of persistent settings as ProfileItems and its read-all and write-all passes.
// Every item names the settings file in use, so /i: moves all of them to another file.
#include "app/settings.h"

#include <cstring>
#include <string>

#include "config/profile.h"
#include "diag/log.h"

namespace {

const char* const kColumnKeys[kColumnCount] = {"Column0", "Column1", "Column2", "Column3"};
constexpr uint32_t kDefaultWidths[kColumnCount] = {200, 20, 180, 80};

const char* settingsFileName() { return fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr; }

constexpr int kLogItems = 5, kWindowItems = 4;
constexpr int kItemCount = kLogItems + kColumnCount + 2 + kWindowItems;

// The items in their reading and writing order. Numbers and switches take the value their
// target holds as the default; the texts take a copy of it, since the read writes into it.
struct SettingsTable {
  uint32_t logDefaults[5];
  int32_t windowDefaults[4];
  uint32_t widthDefaults[kColumnCount];
  char recentDefault[kRecentFoldersSize];
  char lastDefault[kPathSize];
  ProfileItem logItems[kLogItems];
  ProfileItem columnItems[kColumnCount];
  ProfileItem recentItem, lastItem;
  ProfileItem windowItems[kWindowItems];

  // Every item in the reading and writing order, for the passes that treat them alike.
  const ProfileItem* item(int i) const {
    if (i < kLogItems) return &logItems[i];
    i -= kLogItems;
    if (i < kColumnCount) return &columnItems[i];
    i -= kColumnCount;
    if (i == 0) return &recentItem;
    if (i == 1) return &lastItem;
    return &windowItems[i - 2];
  }
};

// The value of every item as this run read it, in the form writing it would give, so that
// closing tells the values this run changed from those it only read.
struct ReadValues {
  bool read = false;
  std::string texts[kItemCount];
};
ReadValues readValues;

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
    t.columnItems[i] =
        ProfileItem{"Window", kColumnKeys[i], &t.widthDefaults[i], &s.columnWidths[i], file, PROFILE_DWORD};
  }
  std::memcpy(t.recentDefault, s.recentFolders, sizeof t.recentDefault);
  t.recentDefault[sizeof t.recentDefault - 1] = '\0';
  std::memcpy(t.lastDefault, s.lastFolder, sizeof t.lastDefault);
  t.lastDefault[sizeof t.lastDefault - 1] = '\0';
  t.recentItem = ProfileItem{"Folder",        "Recent", t.recentDefault,
                             s.recentFolders, file,     PROFILE_STRING | uint32_t(sizeof s.recentFolders)};
  t.lastItem =
      ProfileItem{"Folder", "Last", t.lastDefault, s.lastFolder, file, PROFILE_STRING | uint32_t(sizeof s.lastFolder)};
  int32_t* windowTargets[4] = {&s.windowLeft, &s.windowTop, &s.windowRight, &s.windowBottom};
  const char* windowKeys[4] = {"Left", "Top", "Right", "Bottom"};
  for (int i = 0; i < 4; ++i) {
    t.windowDefaults[i] = *windowTargets[i];
    t.windowItems[i] = ProfileItem{"Window",         windowKeys[i], &t.windowDefaults[i],
                                   windowTargets[i], file,          PROFILE_SIGNED | PROFILE_DWORD};
  }
}

}  // namespace

PersistentSettings persistentSettings = {{200, 20, 180, 80}, "", "", 0, 0, 0, 0};

void resetPersistentSettings() {
  std::memset(&persistentSettings, 0, sizeof persistentSettings);
  std::memcpy(persistentSettings.columnWidths, kDefaultWidths, sizeof kDefaultWidths);
  readValues = ReadValues{};
}

int settingsFilePath(char* out, size_t outSize) { return resolveProfileFile(settingsFileName(), out, outSize); }

void readSettings(PersistentSettings& s) {
  SettingsTable table;
  LogSwitches log = currentLogSwitches();  // the log's own, changed under its lock
  buildTable(table, s, log);
  // Each value is recorded as the file gave it, before the adjustments below: a value that
  // this run adjusts (All turned on for /log:, a width brought into range) counts as changed
  // and is written at closing.
  int next = 0;
  auto read = [&](const ProfileItem& item) {
    readProfileItem(item);
    if (!formatProfileValue(item, readValues.texts[next])) readValues.texts[next].clear();
    ++next;
  };
  for (const ProfileItem& item : table.logItems) read(item);
  if (fetchOptions.logPathIsFile && !log.all && !log.header && !log.progress && !log.apiError && !log.error)
    log.all = 1;
  setLogSwitches(log);
  for (int i = 0; i < kColumnCount; ++i) {
    read(table.columnItems[i]);
    if (s.columnWidths[i] < kColumnWidthMin) s.columnWidths[i] = kColumnWidthMin;
    if (s.columnWidths[i] > kColumnWidthMax) s.columnWidths[i] = kColumnWidthMax;
  }
  read(table.recentItem);
  read(table.lastItem);
  for (const ProfileItem& item : table.windowItems) read(item);
  readValues.read = true;
  // Fetch/Sync=No turns the flush of finished files off, as /nosync does. It is read only,
  // never written: the file keeps what the user put there, and /nosync stays for its run.
  uint32_t syncDefault = 1, sync = 1;
  readProfileItem(ProfileItem{"Fetch", "Sync", &syncDefault, &sync, settingsFileName(), PROFILE_YESNO});
  if (!sync) fetchOptions.noSync = 1;
}

int writeSettings(const PersistentSettings& settings, int writeWindowRect) {
  SettingsTable table;
  PersistentSettings copy = settings;  // the items point at their storage; the caller's stays as it is
  LogSwitches log = currentLogSwitches();
  buildTable(table, copy, log);
  // All of a closing's values go into the file in one pass, so a run beside this one never
  // finds the file with only some of them written, and never loses its own. A value this
  // run did not change only fills a gap: the file may hold a newer one, put in by hand.
  const ProfileItem* items[kItemCount];
  int onlyWhenMissing[kItemCount];
  int n = 0;
  for (int i = 0; i < kItemCount; ++i) {
    const int column = i - kLogItems;
    if (column >= 0 && column < kColumnCount && copy.columnWidths[column] < 1) {
      i = kLogItems + kColumnCount - 1;  // this width and the later ones are not written
      continue;
    }
    if (i >= kItemCount - kWindowItems && !writeWindowRect) break;
    std::string now;
    items[n] = table.item(i);
    onlyWhenMissing[n] = readValues.read && formatProfileValue(*items[n], now) && now == readValues.texts[i] ? 1 : 0;
    ++n;
  }
  return writeProfileItems(items, n, onlyWhenMissing);
}
