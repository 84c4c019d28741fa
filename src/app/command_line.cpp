// Finishing the command line after its token scan: full paths, the log location, the list
// file name, and the command-line entry with its length checks. Values that do not fit their
// fields are refused with a message, never cut.
#include "app/command_line.h"

#include <cstring>

#include "config/paths.h"
#include "diag/log.h"
#include "front/front.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/list_file.h"
#include "urilist/uri_list.h"

namespace {

void showLengthError(const char* text) { frontMessageBox(text, kErrorTitle, BOX_OK | BOX_ICON_ERROR | BOX_KIND_ERROR); }

// Makes value a full path into field (kPathSize bytes), with a separator appended when
// wanted. The field is left empty when the path cannot be made full, and also (after the
// message) when the full path does not fit.
void takeFullPath(const char* value, char* field, int appendSeparator, const char* tooLongMessage) {
  field[0] = '\0';
  if (!value) return;
  char full[4096];
  if (!fullPath(value, full, sizeof full)) return;
  if (appendSeparator) {
    const char* last = findLastChar(full, kPathSeparator);
    if (!last || last[1] != '\0') appendText(full, kPathSeparatorText);
  }
  if (!pathLengthOk(full) || !copyText(field, kPathSize, full)) {
    field[0] = '\0';
    showLengthError(tooLongMessage);
  }
}

// A header value copied as it stands; one too long for its field is refused with a message.
void takeHeaderValue(const char* value, char* field, const char* tooLongMessage) {
  if (!value) return;
  if (!pathLengthOk(value)) {
    field[0] = '\0';
    showLengthError(tooLongMessage);
    return;
  }
  copyText(field, kPathSize, value);
}

// The one entry that /u: or /p: give: each check stops it with its message, nothing added.
void addCommandLineEntry(const CommandLineValues& values) {
  UriEntry& entry = scratchEntry;
  std::memset(&entry, 0, sizeof entry);
  if (!uriLengthOk(values.uri)) return showLengthError("URIの指定が長すぎます!");
  copyText(entry.uri, values.uri);
  const char* referer = values.referer ? values.referer : "";
  if (!uriLengthOk(referer)) return showLengthError("Refererの指定が長すぎます!");
  copyText(entry.referer, referer);
  const char* saveFolder = values.saveFolder ? values.saveFolder : "";
  if (!pathLengthOk(saveFolder)) return showLengthError("保存先パスが長すぎます!");
  copyText(entry.saveFolder, saveFolder);
  if (values.modifiedSinceGiven) entry.modifiedSince = values.modifiedSince;
  const char* cookie = values.cookie ? values.cookie : "";
  if (!longTextLengthOk(cookie)) return showLengthError("Cookieの指定が長すぎます!");
  copyText(fetchOptions.cookie, cookie);
  if (!takeProxyAndUserAgent(values)) return;
  if (!findChar(entry.uri, '/')) return;
  if (!appendOne(uriList, entry)) {
    frontMessageBox("メモリの確保に失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    return;
  }
  if (!frontAddRow(uriList.count - 1, 0))
    frontMessageBox("URIをリストに追加できません!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
}

// /parallel:N: a count from 1 to kMaxParallel, else refused with a message (the settings'
// value, or one entry at a time, is used then).
void takeParallel(const CommandLineValues& values) {
  if (!values.parallelGiven) return;
  if (values.parallel < 1 || values.parallel > kMaxParallel) {
    frontMessageBox("/parallelには1から16の数を指定してください!", kErrorTitle,
                    BOX_OK | BOX_ICON_ERROR | BOX_KIND_ERROR);
    return;
  }
  fetchOptions.parallel = values.parallel;
}

// Every list-file entry passes the command line's proxy and user-agent checks.
int checkListEntry(void* values) { return takeProxyAndUserAgent(*static_cast<const CommandLineValues*>(values)); }

}  // namespace

int takeProxyAndUserAgent(const CommandLineValues& values) {
  const char* proxy = values.proxy ? values.proxy : "";
  if (!longTextLengthOk(proxy)) {
    showLengthError("Proxyの指定が長すぎます!");
    return 0;
  }
  copyText(fetchOptions.proxy, proxy);
  const char* userAgent = values.userAgent ? values.userAgent : "";
  if (!longTextLengthOk(userAgent)) {
    showLengthError("UserAgentの指定が長すぎます!");
    return 0;
  }
  copyText(fetchOptions.userAgent, userAgent);
  return 1;
}

void scanCommandLine(char* commandText, StartupState& state, const Clock& clock) {
  releaseFileLock(state.listLock);
  state = StartupState{};
  CommandLineValues& values = state.values;
  if (commandText && *commandText) scanCommandTokens(commandText, values, clock);
  if (values.logAllWanted) setLogSwitch(&LogSwitches::all, 1);

  if (values.helpWanted) {
    state.helpWanted = 1;
    frontMessageBox(kUsageText, kUsageTitle, BOX_OK | BOX_KIND_NOTICE);
    return;
  }

  if (values.settingsFile)
    takeFullPath(values.settingsFile, fetchOptions.settingsFile, 0, "初期設定ファイルのパスが長すぎます!");
  if (values.logPath) {
    takeFullPath(values.logPath, fetchOptions.logPath, !values.logPathIsFile, "ログのパスが長すぎます!");
    // The file flag goes with a path; without one the log falls back to its default place.
    fetchOptions.logPathIsFile = values.logPathIsFile && fetchOptions.logPath[0] ? 1 : 0;
  }
  if (values.bodyFile) takeFullPath(values.bodyFile, fetchOptions.bodyFile, 0, "Bodyファイルのパスが長すぎます!");
  if (values.headerFile)
    takeFullPath(values.headerFile, fetchOptions.headerFile, 0, "Headerファイルのパスが長すぎます!");

  takeParallel(values);
  takeHeaderValue(values.contentType, fetchOptions.contentType, "Content-Typeの指定が長すぎます!");
  takeHeaderValue(values.accept, fetchOptions.accept, "Acceptの指定が長すぎます!");
  takeHeaderValue(values.acceptLanguage, fetchOptions.acceptLanguage, "Accept-Languageの指定が長すぎます!");
  takeHeaderValue(values.acceptEncoding, fetchOptions.acceptEncoding, "Accept-Encodingの指定が長すぎます!");
  takeHeaderValue(values.acceptCharset, fetchOptions.acceptCharset, "Accept-Charsetの指定が長すぎます!");

  if (values.listFile) {
    takeFullPath(values.listFile, state.listFile, 0, "リストファイルのパスが長すぎます!");
  } else if (!values.uri) {
    if (!formatText(state.listFile, sizeof state.listFile, "%s%s.lst", moduleFolder(), "Korvane"))
      state.listFile[0] = '\0';
  }
  // A list file, when there is one, is what start-up loads; the /u: or /p: entry is only
  // made without one. Given beside /u: or /p:, the list file gives only its first line; a
  // file read only in part (that, or a load ended by an error) is not written back at closing.
  if (state.listFile[0]) {
    // Only a list read whole by an attended run is ever written back, so only that one is
    // taken for this run (an unattended run never writes its list and holds nobody up).
    const int taken =
        !values.uri && !fetchOptions.unattended ? takeFileLock(state.listFile, 0, state.listLock) : FILE_LOCK_TAKEN;
    if (taken == FILE_LOCK_HELD_ELSEWHERE) {
      state.listInUse = 1;
      // A list error, as the list's other messages: the changes of this run will not be kept.
      frontMessageBox("リストファイルは別のKorvaneが使用中のため、終了時に書き戻しません!", kErrorTitle,
                      BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    } else if (taken != FILE_LOCK_TAKEN && !listFolderExists(state.listFile)) {
      // No folder, no lock file: the load says the list cannot be opened, and closing takes
      // the lock once the user has made the folder.
      state.listLockLater = 1;
    } else if (taken != FILE_LOCK_TAKEN) {
      // Without the lock another run could be writing the list at the same time.
      state.listUnlocked = 1;
      frontMessageBox("リストファイルのロックファイルが作れないため、終了時に書き戻しません!", kErrorTitle,
                      BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
    }
    if (!loadListFile(state.listFile, uriList, checkListEntry, &state.values, values.uri ? 1 : 0, clock) || values.uri)
      state.listPartial = 1;
  } else if (values.uri) {
    addCommandLineEntry(values);
  }
}
