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
const char kErrorTitle[] = "Korvane - Error";
}  // namespace

int startUp(char* commandText, StartupState& state, const Clock& clock) {
  scanCommandLine(commandText, state, clock);
  if (state.helpWanted) return 0;
  readSettings(persistentSettings);
  fixLogLocation(state.listFile);
  return 1;
}

int unattendedStart() {
  if (!fetchOptions.unattended) return 0;
  if (uriList.count.load() > 0) return 1;
  frontTimedMessageBox("有効なURIが指定されませんでした!", kErrorTitle, BOX_OK, 10000, BUTTON_CANCEL);
  return 0;
}

int beginFetch() {
  if (runState.idle.load() != 1) return 0;
  noteCancel(1);
  if (startFetch()) return 1;
  frontMessageBox("URI取得スレッドが作成できません!", kErrorTitle, BOX_OK | BOX_ICON_ERROR);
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

void closeDown(const StartupState& state, int writeWindowRect) {
  if (!state.helpWanted) {
    if (!fetchOptions.unattended && !state.listPartial) writeListFile(state.listFile, uriList);
    writeSettings(persistentSettings, writeWindowRect);
  }
  if (!release(uriList)) frontMessageBox("メモリの解放に失敗しました!", kErrorTitle, BOX_OK | BOX_ICON_QUESTION);
}
