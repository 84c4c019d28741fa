// The window's shared state and the application of the command states to the controls.
#include "ui/window_state.h"

#include <commctrl.h>

#include "app/engine.h"
#include "ui/logic/command_states.h"
#include "ui/resource_ids.h"

WindowState windowState;

namespace {

// Keeps the keyboard usable when the control with the focus is about to be disabled.
void moveFocusOff(HWND control) {
  if (control && windowState.list && GetFocus() == control)
    SendMessageW(windowState.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(windowState.list), TRUE);
}

// A command's button (if it has one) and its popup menu item alike.
void enableCommand(int id, bool enabled) {
  if (HWND button = GetDlgItem(windowState.window, id)) {
    if (!enabled) moveFocusOff(button);
    EnableWindow(button, enabled);
  }
  if (windowState.popupMenu)
    EnableMenuItem(windowState.popupMenu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

}  // namespace

bool runActive() { return !engineIdle() || windowState.workerStarted; }

void applyCommandStates(bool openable) {
  if (!windowState.window) return;
  WindowFacts facts;
  facts.phase = !runActive() ? PHASE_IDLE : engineStopRequested() ? PHASE_STOPPING : PHASE_RUNNING;
  facts.haveEntries = entryCount() > 0;
  facts.haveSelection = windowState.list && ListView_GetSelectedCount(windowState.list) > 0;
  facts.logOpened = windowState.logOpened != 0;
  facts.openable = openable;
  const CommandStates states = commandStates(facts);
  enableCommand(IDC_START, states.start);
  enableCommand(IDC_STOP, states.stop);
  enableCommand(IDC_IGNORE, states.ignore);
  enableCommand(IDC_VIEW_LOG, states.viewLog);
  enableCommand(IDC_OPEN, states.open);
  for (int id : {IDC_DELETE, IDC_BOTTOM, IDC_DOWN, IDC_UP, IDC_TOP}) enableCommand(id, states.selection);
}

void resetWindowState() {
  if (windowState.popupMenu) DestroyMenu(windowState.popupMenu);
  windowState = WindowState{};
}
