// Clipboard watching: joining and leaving the viewer chain, passing its messages on, the
// one-shot timer that gathers a burst of changes into one scan, and reading the text as
// Unicode converted to code page 932 for the scan.
#include "ui/clipboard.h"

#include <vector>

#include "ui/resource_ids.h"
#include "ui/save_dialog.h"
#include "ui/window_parts.h"

namespace {

constexpr UINT_PTR kClipboardTimer = 1;
constexpr UINT kClipboardDelayMs = 200;
constexpr DWORD kStartQuietMs = 1000;  // joining the chain reports the current clipboard at once

struct ClipboardWatch {
  HWND nextViewer;
  int watching;
  DWORD startTick;
  UINT_PTR timerId;
  int scanning;  // a scan (with its dialogs) is working through a text
};
ClipboardWatch watch{};

int shiftHeldNow() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) ? 1 : 0; }

// The clipboard's text in code page 932 (characters without a 932 form become '?'); empty
// when it cannot be opened or holds no text.
std::vector<char> clipboardText(HWND window) {
  std::vector<char> text;
  if (!OpenClipboard(window)) return text;
  if (HANDLE data = IsClipboardFormatAvailable(CF_UNICODETEXT) ? GetClipboardData(CF_UNICODETEXT) : nullptr) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      const SIZE_T units = GlobalSize(data) / sizeof(wchar_t);
      const int length = static_cast<int>(wcsnlen(wide, units));
      const int bytes = length ? WideCharToMultiByte(932, 0, wide, length, nullptr, 0, nullptr, nullptr) : 0;
      if (bytes > 0) {
        text.assign(static_cast<size_t>(bytes) + 2, '\0');  // one more byte than text and terminator
        WideCharToMultiByte(932, 0, wide, length, text.data(), bytes, nullptr, nullptr);
      }
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void scan(HWND window) {
  KillTimer(window, kClipboardTimer);
  watch.timerId = 0;
  if (watch.scanning) return;
  std::vector<char> text = clipboardText(window);
  if (text.empty()) return;
  watch.scanning = 1;
  scanClipboardText(text.data(), clipboardSaveAs, shiftHeldNow);
  watch.scanning = 0;  // each entry added enabled Start and Ignore with its row
}

}  // namespace

SaveAsCall clipboardSaveAs = saveAsDialog;

HWND clipboardNextViewer() { return watch.nextViewer; }
int clipboardWatching() { return watch.watching; }
void clipboardSkipStartDelay() { watch.startTick = GetTickCount() - kStartQuietMs - 1; }

void startClipboardWatch(HWND window) {
  watch = ClipboardWatch{};
  watch.watching = 1;
  CheckDlgButton(window, IDC_WATCH_CLIPBOARD, BST_CHECKED);
  watch.startTick = GetTickCount();
  watch.nextViewer = SetClipboardViewer(window);
}

void stopClipboardWatch(HWND window) {
  ChangeClipboardChain(window, watch.nextViewer);
  watch.nextViewer = nullptr;
  watch.watching = 0;
  if (watch.timerId) KillTimer(window, kClipboardTimer);
  watch.timerId = 0;
}

void setClipboardWatching(HWND, int on) { watch.watching = on ? 1 : 0; }

int clipboardMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_CHANGECBCHAIN:
      if (reinterpret_cast<HWND>(wParam) == watch.nextViewer)
        watch.nextViewer = reinterpret_cast<HWND>(lParam);
      else if (watch.nextViewer)
        SendMessageW(watch.nextViewer, message, wParam, lParam);
      return 1;
    case WM_DRAWCLIPBOARD:
      // A scan or a save dialog at work takes no new text.
      if (!watch.scanning && !saveDialogOpen() && watch.watching && GetTickCount() - watch.startTick > kStartQuietMs) {
        if (watch.timerId) KillTimer(window, kClipboardTimer);
        watch.timerId = SetTimer(window, kClipboardTimer, kClipboardDelayMs, nullptr);
      }
      if (watch.nextViewer) SendMessageW(watch.nextViewer, message, wParam, lParam);
      return 1;
    case WM_TIMER:
      if (wParam != kClipboardTimer) return 0;
      scan(window);
      return 1;
  }
  return 0;
}
