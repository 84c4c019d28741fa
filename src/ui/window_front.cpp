// The window's FrontEnd table. Texts are converted to UTF-16 here. The worker's URI and status
// texts, its row repaints, the row of the entry it begins and the files it chooses are kept
// here and taken up by the window thread (texts at most about ten times a second, always the
// latest; a begun row and a chosen file at once); the worker only posts. Its other list-view
// calls are plain sends, which Windows runs on the window thread; the rest goes through
// MSG_FRONT_CALL.
// Message boxes are shown by the calling thread, owned by the window.
#include "ui/window_front.h"

#include <commctrl.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/engine.h"
#include "front/front.h"
#include "text/text.h"
#include "ui/list_view.h"
#include "ui/resource_ids.h"
#include "ui/timed_box.h"
#include "ui/window_state.h"
#include "ui/window_text.h"

namespace {

bool onWindowThread() { return GetCurrentThreadId() == windowState.thread; }

// What the worker asked to show and the window has not shown yet. The worker only copies into
// it and posts FRONT_SHOW_PENDING when none is on its way; the window thread takes it out and
// shows it. The lock is held for copies only, so neither thread waits on the other's work.
constexpr ULONGLONG kShowIntervalMs = 100;  // texts are shown at most this often
constexpr UINT_PTR kShowTimer = 2;          // the rest of an interval (the clipboard's timer is 1)
struct PendingShow {
  std::mutex lock;
  std::string uri, status;
  bool uriChanged = false, statusChanged = false;
  std::vector<int> rows;  // rows to repaint, each once
  int begunRow = -1;      // the row of the entry begun last, to be scrolled into view (or -1)
  // The files chosen for rows, in the order chosen. Rows keep their places during a run, and
  // the window takes these up before it hears of the run's end.
  std::vector<std::pair<int, std::string>> chosen;
  HWND posted = nullptr;    // the window a FRONT_SHOW_PENDING is on its way to (or waits in its timer)
  ULONGLONG lastShown = 0;  // GetTickCount64() of the last showing (window thread only)
};
PendingShow pending;

// Posts FRONT_SHOW_PENDING unless one is on its way to this window; with now, also when one
// is (it shows at once, ahead of a running interval). Called with pending.lock held.
void postShow(bool now) {
  HWND window = windowState.window;
  if (!window || (pending.posted == window && !now)) return;
  pending.posted =
      PostMessageW(window, MSG_FRONT_CALL, now ? FRONT_SHOW_NOW : FRONT_SHOW_PENDING, 0) ? window : nullptr;
}

// On the window thread: shows what is pending.
void showPending() {
  std::string uri, status;
  std::vector<int> rows;
  std::vector<std::pair<int, std::string>> chosen;
  bool uriChanged, statusChanged;
  int begunRow;
  {
    std::lock_guard<std::mutex> hold(pending.lock);
    uriChanged = pending.uriChanged;
    statusChanged = pending.statusChanged;
    if (uriChanged) uri.swap(pending.uri);
    if (statusChanged) status.swap(pending.status);
    rows.swap(pending.rows);
    chosen.swap(pending.chosen);
    begunRow = pending.begunRow;
    pending.begunRow = -1;
    pending.uriChanged = pending.statusChanged = false;
    pending.posted = nullptr;
    pending.lastShown = GetTickCount64();
  }
  for (const auto& file : chosen) rememberChosenFile(file.first, file.second.c_str());
  if (uriChanged) setItemText(windowState.window, IDC_URI_FIELD, uri.c_str());
  if (statusChanged) setItemText(windowState.window, IDC_STATUS_FIELD, status.c_str());
  if (begunRow >= 0) SendMessageW(windowState.list, LVM_ENSUREVISIBLE, begunRow, FALSE);
  for (int index : rows) SendMessageW(windowState.list, LVM_UPDATE, index, 0);
}

void CALLBACK showTimerElapsed(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  showPending();
}

// FRONT_SHOW_PENDING on the window thread: shows now when the last showing is an interval
// ago, else when the interval is over.
void showWhenDue(bool now) {
  const ULONGLONG elapsed = GetTickCount64() - pending.lastShown;
  if (now || elapsed >= kShowIntervalMs) {
    KillTimer(windowState.window, kShowTimer);
    showPending();
    return;
  }
  if (!SetTimer(windowState.window, kShowTimer, UINT(kShowIntervalMs - elapsed), showTimerElapsed)) showPending();
}

// A text for the URI or status field: kept as the latest; from the window thread shown at once.
void keepText(std::string& slot, bool& changed, const char* text) {
  {
    std::lock_guard<std::mutex> hold(pending.lock);
    slot.assign(text ? text : "");
    changed = true;
    if (!onWindowThread()) {
      postShow(false);
      return;
    }
  }
  showPending();
}

// A row to repaint; with begun, also the row to scroll into view, shown at once.
void keepRow(int index, bool begun = false) {
  std::lock_guard<std::mutex> hold(pending.lock);
  if (begun) pending.begunRow = index;
  bool kept = false;
  for (int row : pending.rows) kept = kept || row == index;
  if (!kept) pending.rows.push_back(index);
  if (begun)
    postShow(true);
  else if (!kept)
    postShow(false);
}

// What is pending is shown before the window hears of what comes next (an entry's end, the
// run's end), so the final texts of an entry are the ones the window shows.
void showPendingNow() {
  std::lock_guard<std::mutex> hold(pending.lock);
  if (pending.uriChanged || pending.statusChanged || !pending.rows.empty() || !pending.chosen.empty()) postShow(true);
}

LRESULT callOnWindowThread(FrontCall call, FrontCallArgs& args) {
  if (onWindowThread() || !windowState.window) return handleFrontCall(call, &args);
  return SendMessageW(windowState.window, MSG_FRONT_CALL, call, reinterpret_cast<LPARAM>(&args));
}

// The owner of a box: the main window once it is shown; before that (a box of the
// initialisation) none, so the box still comes up on its own.
HWND boxOwner() { return windowState.window && IsWindowVisible(windowState.window) ? windowState.window : nullptr; }

int windowMessageBox(const char* text, const char* title, unsigned style) {
  // The usage notice is brought to the front over other programs once it exists; the worker's
  // boxes are raised by the core (raiseErrorBox) before they are shown.
  if (windowState.window && (style & BOX_KIND_MASK) == BOX_KIND_NOTICE)
    PostMessageW(windowState.window, MSG_RAISE_USAGE_BOX, 0, 0);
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
  formatText(text, sizeof text, logUnavailableText(), path);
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

void windowSetStatus(const char* text) { keepText(pending.status, pending.statusChanged, text); }

void windowLogOpened() {
  FrontCallArgs args{0, 0, nullptr};
  callOnWindowThread(FRONT_LOG_OPENED, args);
}

void windowSetUriField(const char* text) { keepText(pending.uri, pending.uriChanged, text); }

// The entry's row scrolled into view and repainted by the window when it next looks, so the
// worker goes on at once (at the start of a run the window may still be painting itself).
void windowRowBegun(int index) { keepRow(index, true); }

// Per received block: a repaint the window makes when it shows the texts.
void windowRowProgress(int index) { keepRow(index); }

void windowRowSettled(int index) {
  showPendingNow();
  const int perPage = static_cast<int>(SendMessageW(windowState.list, LVM_GETCOUNTPERPAGE, 0, 0));
  const int top = static_cast<int>(SendMessageW(windowState.list, LVM_GETTOPINDEX, 0, 0));
  if (index < top || index >= top + perPage) SendMessageW(windowState.list, LVM_ENSUREVISIBLE, index, FALSE);
  SendMessageW(windowState.list, LVM_REDRAWITEMS, index, index);
}

// Kept for the window, which takes it up at once; the worker does not wait for it (at the start
// of a run the window may still be painting itself).
void windowFileChosen(int index, const char* path) {
  if (onWindowThread() || !windowState.window) {
    FrontCallArgs args{index, 0, path};
    handleFrontCall(FRONT_FILE_CHOSEN, &args);
    return;
  }
  std::lock_guard<std::mutex> hold(pending.lock);
  pending.chosen.emplace_back(index, path ? path : "");
  postShow(true);
}

void windowRaiseErrorBox() { PostMessageW(windowState.window, MSG_RAISE_ERROR_BOX, 0, 0); }

void windowFetchEnded() {
  showPendingNow();
  PostMessageW(windowState.window, MSG_FETCH_ENDED, 0, 0);
}

}  // namespace

LRESULT handleFrontCall(WPARAM call, FrontCallArgs* args) {
  switch (call) {
    case FRONT_ADD_ROW: {
      if (!insertRow(args->index, args->selected)) return 0;
      // Entries added: Start when no run is active, Ignore always.
      applyCommandStates();
      return 1;
    }
    case FRONT_FILE_CHOSEN:
      rememberChosenFile(args->index, args->text);
      return 1;
    case FRONT_LOG_OPENED:
      windowState.logOpened = 1;
      applyCommandStates();
      return 1;
    case FRONT_SHOW_PENDING:
    case FRONT_SHOW_NOW:
      showWhenDue(call == FRONT_SHOW_NOW);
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
