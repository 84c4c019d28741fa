// The message loop of the window thread.
#include "ui/message_loop.h"

#include "ui/resource_ids.h"
#include "ui/window_text.h"

namespace {
// True while the Shift captions show, so key-downs repeated by a held Shift set no text again.
bool captionsSwapped = false;
}  // namespace

void shiftCaptionSwap(HWND window, const MSG& msg) {
  if (msg.wParam != VK_SHIFT) return;
  if (msg.message == WM_KEYDOWN && !captionsSwapped) {
    setItemText(window, IDC_UP, "先頭へ(&T)");
    setItemText(window, IDC_DOWN, "最後へ(&B)");
    captionsSwapped = true;
  } else if (msg.message == WM_KEYUP && captionsSwapped) {
    setItemText(window, IDC_UP, "上へ(&U)");
    setItemText(window, IDC_DOWN, "下へ(&D)");
    captionsSwapped = false;
  }
}

void runMessageLoop(HWND window) {
  MSG msg;
  // Above 0 ends the loop on WM_QUIT (0) and on failure (-1).
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Must precede IsDialogMessageW, since messages that call handles skip the rest of the loop.
    shiftCaptionSwap(window, msg);
    if (IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void resetCaptionSwap() { captionsSwapped = false; }
