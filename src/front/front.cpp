// The front-end table in use and the guarded calls into it.
#include "front/front.h"

namespace {
// With every operation null, this stands in until a table is set, so the calls below test the
// operation alone and never current itself.
const FrontEnd kNoFrontEnd{};
const FrontEnd* current = &kNoFrontEnd;
}  // namespace

// Keeps the pointer, not a copy: the table must stay alive while it is in use. Null brings back
// the empty table, which keeps current non-null.
void setFrontEnd(const FrontEnd* table) { current = table ? table : &kNoFrontEnd; }
const FrontEnd& frontEnd() { return *current; }

int frontMessageBox(const char* text, const char* title, unsigned style) {
  // The fallback ignores style, so a BOX_YESNO question with no box to show gets BUTTON_OK (1),
  // neither BUTTON_YES nor BUTTON_NO.
  return current->messageBox ? current->messageBox(text, title, style) : BUTTON_OK;
}
int frontAddRow(int index, int selected) { return current->addRow ? current->addRow(index, selected) : 1; }
void frontSetStatus(const char* text) {
  if (current->setStatus) current->setStatus(text);
}
void frontLogOpened() {
  if (current->logOpened) current->logOpened();
}
void frontLogUnavailable(const char* path) {
  if (current->logUnavailable) current->logUnavailable(path);
}
void frontSetUriField(const char* text) {
  if (current->setUriField) current->setUriField(text);
}
void frontRowBegun(int index) {
  if (current->rowBegun) current->rowBegun(index);
}
void frontRowProgress(int index) {
  if (current->rowProgress) current->rowProgress(index);
}
void frontRowSettled(int index) {
  if (current->rowSettled) current->rowSettled(index);
}
void frontRowRenamed(int index) {
  if (current->rowRenamed) current->rowRenamed(index);
}
void frontFileChosen(int index, const char* path) {
  if (current->fileChosen) current->fileChosen(index, path);
}
void frontTimeoutNotice() {
  if (current->timeoutNotice) current->timeoutNotice();
}
void frontRaiseErrorBox() {
  if (current->raiseErrorBox) current->raiseErrorBox();
}
int frontTimedMessageBox(const char* text, const char* title, unsigned style, unsigned timeoutMs, int timeoutButton) {
  if (current->timedMessageBox) return current->timedMessageBox(text, title, style, timeoutMs, timeoutButton);
  // The plain box takes no time limit, so timeoutMs and timeoutButton are dropped here.
  if (current->messageBox) return current->messageBox(text, title, style);
  // A timeoutButton of 0 names no button: BUTTON_NO gives 7 here, 0 gives BUTTON_OK.
  return timeoutButton ? timeoutButton : BUTTON_OK;
}
void frontFetchEnded() {
  if (current->fetchEnded) current->fetchEnded();
}
