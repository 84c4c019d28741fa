// The front-end table in use and the guarded calls into it.
#include "front/front.h"

namespace {
const FrontEnd kNoFrontEnd{};
const FrontEnd* current = &kNoFrontEnd;
}  // namespace

void setFrontEnd(const FrontEnd* table) { current = table ? table : &kNoFrontEnd; }
const FrontEnd& frontEnd() { return *current; }

int frontMessageBox(const char* text, const char* title, unsigned style) {
  return current->messageBox ? current->messageBox(text, title, style) : BUTTON_OK;
}
int frontAddRow(int index, int selected) { return current->addRow ? current->addRow(index, selected) : 1; }
void frontSetStatus(const char* text) {
  if (current->setStatus) current->setStatus(text);
}
void frontLogOpened() {
  if (current->logOpened) current->logOpened();
}
