// The window's FrontEnd table. Texts are converted to UTF-16 here; list-view and control calls
// of the worker are plain sends, which Windows runs on the window thread; the rest goes
// through MSG_FRONT_CALL. Message boxes are shown by the calling thread, owned by the window.
#include "ui/window_front.h"

#include <commctrl.h>

#include "config/fetch_options.h"
#include "diag/log.h"
#include "text/text.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui/resource_ids.h"
#include "ui/timed_box.h"
#include "ui/window_text.h"
#include "urilist/run_state.h"
#include "front/front.h"

namespace {

bool onWindowThread() { return GetCurrentThreadId() == mainWindow.thread; }

LRESULT callOnWindowThread(FrontCall call, FrontCallArgs& args) {
  if (onWindowThread() || !mainWindow.window) return handleFrontCall(call, &args);
  return SendMessageW(mainWindow.window, MSG_FRONT_CALL, call, reinterpret_cast<LPARAM>(&args));
}

// The owner of a box: the main window once it is shown; before that (a box of the
// initialisation) none, so the box still comes up on its own.
HWND boxOwner() { return mainWindow.window && IsWindowVisible(mainWindow.window) ? mainWindow.window : nullptr; }

int windowMessageBox(const char* text, const char* title, unsigned style) {
  // The usage notice is brought to the front over other programs once it exists; the worker's
  // boxes are raised by the core (raiseErrorBox) before they are shown.
  if (mainWindow.window && (style & BOX_KIND_MASK) == BOX_KIND_NOTICE)
    PostMessageW(mainWindow.window, MSG_RAISE_USAGE_BOX, 0, 0);
  return messageBox(boxOwner(), text, title, style & ~BOX_KIND_MASK);
}

int windowTimedMessageBox(const char* text, const char* title, unsigned style, unsigned timeoutMs, int timeoutButton) {
  HWND owner = boxOwner();
  return timedMessageBox(owner ? owner : TIMED_HIDDEN_OWNER, text, title, style & ~BOX_KIND_MASK, timeoutMs,
                         timeoutButton, nullptr, nullptr);
}

// Said once per process: a box that closes itself in an unattended run, so the run goes on.
void windowLogUnavailable(const char* path) {
  char text[1024];
  formatText(text, sizeof text, kLogUnavailableText, path);
  const unsigned style = BOX_OK | BOX_ICON_ERROR | BOX_KIND_ERROR;
  if (fetchOptions.unattended)
    windowTimedMessageBox(text, kErrorTitle, style, 10000, BUTTON_OK);
  else
    windowMessageBox(text, kErrorTitle, style);
}

int windowAddRow(int index, int selected) {
  FrontCallArgs args{index, selected, nullptr};
  return static_cast<int>(callOnWindowThread(FRONT_ADD_ROW, args));
}

void windowSetStatus(const char* text) { setItemText(mainWindow.window, IDC_STATUS_FIELD, text); }

void windowLogOpened() {
  FrontCallArgs args{0, 0, nullptr};
  callOnWindowThread(FRONT_LOG_OPENED, args);
}

void windowSetUriField(const char* text) { setItemText(mainWindow.window, IDC_URI_FIELD, text); }

void windowRowBegun(int index) {
  SendMessageW(mainWindow.list, LVM_ENSUREVISIBLE, index, FALSE);
  SendMessageW(mainWindow.list, LVM_UPDATE, index, 0);
}

void windowRowProgress(int index) { SendMessageW(mainWindow.list, LVM_UPDATE, index, 0); }

void windowRowSettled(int index) {
  const int perPage = static_cast<int>(SendMessageW(mainWindow.list, LVM_GETCOUNTPERPAGE, 0, 0));
  const int top = static_cast<int>(SendMessageW(mainWindow.list, LVM_GETTOPINDEX, 0, 0));
  if (index < top || index >= top + perPage) SendMessageW(mainWindow.list, LVM_ENSUREVISIBLE, index, FALSE);
  SendMessageW(mainWindow.list, LVM_REDRAWITEMS, index, index);
}

void windowFileChosen(int index, const char* path) {
  FrontCallArgs args{index, 0, path};
  callOnWindowThread(FRONT_FILE_CHOSEN, args);
}

void windowRaiseErrorBox() { PostMessageW(mainWindow.window, MSG_RAISE_ERROR_BOX, 0, 0); }

void windowFetchEnded() { PostMessageW(mainWindow.window, MSG_FETCH_ENDED, 0, 0); }

}  // namespace

LRESULT handleFrontCall(WPARAM call, FrontCallArgs* args) {
  switch (call) {
    case FRONT_ADD_ROW: {
      if (!insertRow(args->index, args->selected)) return 0;
      // Entries added: Start when no run is active, Ignore always.
      enableCommand(IDC_START, runState.idle.load() == 1 && !mainWindow.workerStarted);
      enableCommand(IDC_IGNORE, true);
      return 1;
    }
    case FRONT_FILE_CHOSEN:
      rememberChosenFile(args->index, args->text);
      return 1;
    case FRONT_LOG_OPENED:
      enableCommand(IDC_VIEW_LOG, true);
      return 1;
  }
  return 0;
}

const FrontEnd kWindowFrontEnd = [] {
  FrontEnd table{};
  table.messageBox = windowMessageBox;
  table.addRow = windowAddRow;
  table.setStatus = windowSetStatus;
  table.logOpened = windowLogOpened;
  table.setUriField = windowSetUriField;
  table.rowBegun = windowRowBegun;
  table.rowProgress = windowRowProgress;
  table.rowSettled = windowRowSettled;
  table.rowRenamed = windowRowProgress;
  table.fileChosen = windowFileChosen;
  // The platform's host lookup gives itself up on a time-out, so the window has nothing to
  // cancel; the notice is no Stop and leaves the Stop button as it is.
  table.timeoutNotice = nullptr;
  table.raiseErrorBox = windowRaiseErrorBox;
  table.timedMessageBox = windowTimedMessageBox;
  table.logUnavailable = windowLogUnavailable;
  table.fetchEnded = windowFetchEnded;
  return table;
}();
