// The front-end-independent half of start-up and closing, in the main window's order, so
// that the Windows window and the Linux console run the same steps.
#include "app/startup.h"

#include "app/settings.h"
#include "config/fetch_options.h"
#include "diag/log.h"
#include "fetch/worker.h"
#include "front/front.h"
#include "urilist/list_file.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

void logUntakenLine(void*, const char* listFile, int lineNumber, const char* why) {
  writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "List file %s line %d is not taken: %s.", listFile, lineNumber, why);
}
}  // namespace

int startUp(char* commandText, StartupState& state, const Clock& clock) {
  scanCommandLine(commandText, state, clock);
  if (state.helpWanted) return 0;
  readSettings(persistentSettings);
  fixLogLocation(state.listFile);
  // What the load found is logged only now that the log's place and switches are known.
  if (state.listInUse)
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "List file %s is in use by another run; it is not written back.",
             state.listFile);
  reportUntakenListLines(logUntakenLine, nullptr);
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

int closeDown(StartupState& state, int writeWindowRect) {
  if (!state.helpWanted) {
    if (!fetchOptions.unattended && !state.listPartial && !state.listInUse) {
      // A list that cannot be written keeps every entry until the user says otherwise.
      while (!writeListFile(state.listFile, uriList)) {
        const int answer = frontMessageBox(
            "リストファイルを書き込めませんでした。再試行しますか?\n\n"
            "はい: もう一度書き込む\nいいえ: 保存せずに閉じる\nキャンセル: 閉じない",
            "Korvane", BOX_YESNOCANCEL | BOX_ICON_WARNING | BOX_DEFAULT_THIRD | BOX_KIND_QUESTION);
        if (answer == BUTTON_NO) break;
        if (answer != BUTTON_YES) return 0;
      }
    }
    writeSettings(persistentSettings, writeWindowRect);
  }
  releaseFileLock(state.listLock);
  if (!release(uriList))
    frontMessageBox("メモリの解放に失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION | BOX_KIND_ERROR);
  return 1;
}
