// The front-end-independent half of start-up and closing, in the main window's order, so
// that the Windows window and the Linux console run the same steps.
#include "app/startup.h"

#include "app/settings.h"
#include "config/fetch_options.h"
#include "config/ini_file.h"
#include "config/own_files.h"
#include "config/paths.h"
#include "config/profile.h"
#include "diag/log.h"
#include "fetch/worker.h"
#include "front/front.h"
#include "platform/files.h"
#include "platform/tls_library.h"
#include "text/text.h"
#include "urilist/list_file.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

void logUntakenLine(void*, const char* listFile, int lineNumber, const char* why) {
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "List file %s line %d is not taken: %s.", listFile, lineNumber, why);
}

void logAddedLine(void*, const char* listFile, int lineNumber, const char*) {
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "List file %s line %d was added during the run; it is kept.", listFile,
           lineNumber);
}

// A list error box, as the list's other messages, shown only to an attended run.
void attendedErrorBox(const char* text) {
  if (!fetchOptions.unattended) frontMessageBox(text, kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
}

void tellListReadOnly(StartupState& state) {
  state.listReadOnly = 1;
  attendedErrorBox("リストファイルは読み取り専用のため、書き戻しません!");
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "List file %s is read-only; it is not written back.", state.listFile);
}

void tellSettingsReadOnly(StartupState& state, const char* file) {
  state.settingsReadOnly = 1;
  attendedErrorBox("初期設定ファイルは読み取り専用のため、書き戻しません!");
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Settings file %s is read-only; it is not written back.", file);
}

// Whether closing writes the list back at all (it may still find it read-only then).
bool listToBeWritten(const StartupState& state) {
  return !state.helpWanted && !fetchOptions.unattended && !state.listPartial && !state.listInUse && !state.listUnlocked;
}

// Says why the settings were not written, for the results that are not a plain failure
// (those are not reported, as before).
void reportSettingsWrite(StartupState& state, int written) {
  char file[1024];
  if (!settingsFilePath(file, sizeof file)) file[0] = '\0';
  if (written == INI_READ_ONLY && !state.settingsReadOnly) {
    tellSettingsReadOnly(state, file);
  } else if (written == INI_LOCK_HELD) {
    attendedErrorBox("初期設定ファイルは別のKorvaneが使用中のため、書き込めませんでした!");
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
             "Settings file %s was locked by another run for longer than the wait; the settings are not written.",
             file);
  } else if (written == INI_NO_LOCK) {
    attendedErrorBox("初期設定ファイルのロックファイルが作れないため、書き込めませんでした!");
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
             "Settings file %s cannot be locked (its lock file cannot be made); the settings are not written.", file);
  }
}
// Registers what path's folder (the part before its file name) and name give.
void addBeside(const char* path, const char* name) {
  char joined[kPathSize * 2];
  if (copyTextN(joined, sizeof joined, path, size_t(pathFileName(path) - path)) && appendText(joined, name))
    addOwnFile(joined);
}

// The trusted-authority file or folder of the settings, where it is when set.
void addTrustLocation(const char* settingsFile, const char* key, int kind) {
  char value[kPathSize] = "";
  const ProfileItem item{"TLS", key, "", value, settingsFile, PROFILE_STRING | sizeof value};
  readProfileItem(item);
  value[sizeof value - 1] = '\0';
  char location[kPathSize * 2];
  if (value[0] && resolveBesideSettings(settingsFile, value, location, sizeof location)) addOwnFile(location, kind);
}

// [Fetch] Connections of the settings file, when /conn: did not say: the connections one
// entry may use. A value other than 1 to 16 is logged and one connection is used.
void readConnectionsSetting() {
  if (fetchOptions.connections != 0) return;
  char value[32] = "";
  const char* settingsFile = fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr;
  const ProfileItem item{"Fetch", "Connections", "", value, settingsFile, PROFILE_STRING | sizeof value};
  readProfileItem(item);
  value[sizeof value - 1] = '\0';
  if (!value[0]) return;
  uint32_t count = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9' && count <= 16; ++p) count = count * 10 + uint32_t(*p - '0');
  if (*p || count < 1 || count > 16) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
             "Settings value [Fetch] Connections=%s is not 1 to 16; one connection is used.", value);
    return;
  }
  fetchOptions.connections = count;
}

}  // namespace

void registerOwnFiles(const StartupState& state) {
  resetOwnFiles();
  char program[kPathSize * 2];
  if (programPath(program, sizeof program)) {
    addOwnFile(program);
    size_t count = 0;
    const TlsLibraryName* libraries = tlsLibraryNames(count);
    for (size_t i = 0; i < count; ++i) {
      addBeside(program, libraries[i].crypto);
      addBeside(program, libraries[i].ssl);
    }
  }
  const char* settingsFile = fetchOptions.settingsFile[0] ? fetchOptions.settingsFile : nullptr;
  char settings[kPathSize * 2];
  if (resolveProfileFile(settingsFile, settings, sizeof settings)) addOwnFile(settings);
  addTrustLocation(settingsFile, "CAFile", OWN_FILE);
  addTrustLocation(settingsFile, "CAPath", OWN_FOLDER_FILES);
  if (state.listFile[0]) {
    addOwnFile(state.listFile);
    char did[kPathSize];
    if (didFileName(state.listFile, did, sizeof did)) addOwnFile(did);
  }
  if (fetchOptions.logPathIsFile) {
    addOwnFile(fetchOptions.logPath);
  } else if (fetchOptions.logPath[0]) {
    char folder[kPathSize];
    if (copyTextN(folder, sizeof folder, fetchOptions.logPath,
                  size_t(pathFileName(fetchOptions.logPath) - fetchOptions.logPath)))
      addOwnFile(folder, OWN_DAILY_LOGS);
  }
}

int startUp(char* commandText, StartupState& state, const Clock& clock) {
  scanCommandLine(commandText, state, clock);
  if (state.helpWanted) return 0;
  readSettings(persistentSettings);
  fixLogLocation(state.listFile);
  readConnectionsSetting();
  registerOwnFiles(state);
  // What the load found is logged only now that the log's place and switches are known.
  if (state.listInUse)
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "List file %s is in use by another run; it is not written back.",
             state.listFile);
  if (state.listUnlocked)
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR,
             "List file %s cannot be locked (its lock file cannot be made); it is not written back.", state.listFile);
  reportUntakenListLines(logUntakenLine, nullptr);
  // Files their owner made read-only are left alone at closing; better known now than then.
  if (state.listFile[0] && listToBeWritten(state) && fileIsReadOnly(state.listFile)) tellListReadOnly(state);
  char settings[1024];
  if (settingsFilePath(settings, sizeof settings) && fileIsReadOnly(settings)) tellSettingsReadOnly(state, settings);
  return 1;
}

int unattendedStart() {
  if (!fetchOptions.unattended) return 0;
  if (uriList.count.load() > 0) return 1;
  frontTimedMessageBox("有効なURIが指定されませんでした!", kErrorTitle, BOX_OK | BOX_KIND_ERROR, 10000, BUTTON_CANCEL);
  return 0;
}

int beginFetch() {
  if (runState.idle.load() != 1) return 0;
  noteCancel(1);
  if (startFetch()) return 1;
  frontMessageBox("URI取得スレッドが作成できません!", kErrorTitle, BOX_OK | BOX_ICON_ERROR | BOX_KIND_ERROR);
  return 0;
}

void requestStop() {
  if (runState.stopRequested.load()) return;
  runState.stopRequested = 1;
  noteCancel(0);
}

int fetchFinished() {
  waitFetchEnded();
  const int closeNow = fetchOptions.unattended && !runState.stopRequested.load() ? 1 : 0;
  runState.stopRequested = 0;
  return closeNow;
}

int writeBackList(StartupState& state) {
  state.listWriteBackTried = 1;
  if (!listToBeWritten(state)) return LIST_NOT_WRITTEN_BACK;
  if (state.listLockLater) {
    // Still no folder (or another run took the list meanwhile): the list cannot be written now.
    if (takeFileLock(state.listFile, 0, state.listLock) != FILE_LOCK_TAKEN) {
      tellListCannotBeOpened();
      return LIST_WRITE_FAILED;
    }
    state.listLockLater = 0;
  }
  const int written = writeListFile(state.listFile, uriList);
  if (written == LIST_NOT_WRITTEN_BACK && !state.listReadOnly) tellListReadOnly(state);
  reportAddedListLines(logAddedLine, nullptr);
  return written;
}

int closeDown(StartupState& state, int writeWindowRect) {
  if (!state.helpWanted) {
    // A list that cannot be written keeps every entry until the user says otherwise.
    while (!state.listWriteBackTried && writeBackList(state) == LIST_WRITE_FAILED) {
      const int answer = frontMessageBox(
          "リストファイルを書き込めませんでした。再試行しますか?\n\n"
          "はい: もう一度書き込む\nいいえ: 保存せずに閉じる\nキャンセル: 閉じない",
          "Korvane", BOX_YESNOCANCEL | BOX_ICON_WARNING | BOX_DEFAULT_THIRD | BOX_KIND_QUESTION);
      if (answer == BUTTON_NO) break;
      state.listWriteBackTried = 0;  // Yes tries again now; Cancel lets a later closing try again
      if (answer != BUTTON_YES) return 0;
    }
    reportSettingsWrite(state, writeSettings(persistentSettings, writeWindowRect));
  }
  releaseFileLock(state.listLock);
  if (!release(uriList))
    frontMessageBox("メモリの解放に失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
  return 1;
}
