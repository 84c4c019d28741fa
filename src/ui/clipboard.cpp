// Clipboard watching: joining and leaving the viewer chain, passing its messages on, the
// one-shot timer that gathers a burst of changes into one scan, and reading the text as
// Unicode converted to code page 932 for the scan (a link with a character that code page
// lacks is refused, never changed).
#include "ui/clipboard.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/utf16_text.h"
#include "ui/name_refusal.h"
#include "ui/resource_ids.h"
#include "ui/save_dialog.h"
#include "ui/window_text.h"

namespace {

constexpr UINT_PTR kClipboardTimer = 1;
constexpr UINT kClipboardDelayMs = 200;
constexpr DWORD kStartQuietMs = 1000;  // joining the chain reports the current clipboard at once
constexpr int kOpenTries = 10;         // looks at a clipboard held by another program, 200 ms apart

struct ClipboardWatch {
  HWND nextViewer;
  int watching;
  DWORD startTick;
  UINT_PTR timerId;
  int scanning;   // a scan (with its dialogs) is working through a text
  int openTries;  // scans of the present change that found the clipboard held by another program
};
ClipboardWatch watch{};

int shiftHeldNow() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) ? 1 : 0; }

// Stands in the scanned text for a character that code page 932 lacks: a control character
// that no URI holds and that is never the second byte of a double-byte character.
constexpr char kNoForm = '\x7F';

// The clipboard's text in code page 932 and, when some of its characters have no form
// there, the UTF-16 text with each byte's place in it (wideAt, one more than the bytes). Each
// such character is kNoForm in the text. Empty when the clipboard cannot be opened (opened 0)
// or holds no text.
struct CopiedText {
  int opened = 1;
  std::vector<char> text;  // zero-filled after the text: one more byte than text and terminator
  std::wstring wide;
  std::vector<size_t> wideAt;
};

CopiedText clipboardText(HWND window) {
  CopiedText copied;
  if (!OpenClipboard(window)) {
    copied.opened = 0;
    return copied;
  }
  if (HANDLE data = IsClipboardFormatAvailable(CF_UNICODETEXT) ? GetClipboardData(CF_UNICODETEXT) : nullptr) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      const SIZE_T units = GlobalSize(data) / sizeof(wchar_t);
      copied.wide.assign(wide, wcsnlen(wide, units));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  const std::wstring& wide = copied.wide;
  if (wide.empty()) return copied;
  copied.text.assign(wide.size() * 2 + 2, '\0');
  if (programText(wide.c_str(), copied.text.data(), int(copied.text.size())) == 1) {
    copied.wide.clear();
    return copied;
  }
  // Character by character, marking the ones without a form.
  copied.text.clear();
  const auto* units = reinterpret_cast<const char16_t*>(wide.c_str());
  for (size_t i = 0; i < wide.size();) {
    const size_t step = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() ? 2 : 1;
    char piece[8];
    if (utf16ToProgramText(units + i, step, piece, sizeof piece) != UTF16_CONVERTED) {
      piece[0] = kNoForm;
      piece[1] = '\0';
    }
    for (const char* p = piece; *p; ++p) {
      copied.text.push_back(*p);
      copied.wideAt.push_back(i);
    }
    i += step;
  }
  copied.wideAt.push_back(wide.size());
  copied.text.push_back('\0');
  copied.text.push_back('\0');
  return copied;
}

// Each URI of the text that holds a character code page 932 lacks is refused with a box that
// names it and blanked out, so the scan passes over it and nothing is made of it.
void refuseUrisWithoutForm(HWND window, CopiedText& copied) {
  if (copied.wideAt.empty()) return;
  char* text = copied.text.data();
  const size_t length = copied.wideAt.size() - 1;
  FoundUri found;
  for (size_t at = 0; findUri(text, length, at, found); at = found.next) {
    const char* uri = text + found.start;
    bool lacking = false;
    for (size_t i = 0; i < found.length && !lacking; ++i) lacking = uri[i] == kNoForm;
    if (!lacking) continue;
    const size_t from = copied.wideAt[found.start], to = copied.wideAt[found.start + found.length];
    refuseName(window, copied.wide.substr(from, to - from).c_str());
    std::memset(text + found.start, ' ', found.length);
  }
}

void scan(HWND window) {
  KillTimer(window, kClipboardTimer);
  watch.timerId = 0;
  if (watch.scanning) return;
  CopiedText copied = clipboardText(window);
  if (!copied.opened && ++watch.openTries < kOpenTries) {
    // Another program (the copying one, or Wine's bridge to X) still holds the clipboard:
    // the text is read a moment later rather than lost.
    watch.timerId = SetTimer(window, kClipboardTimer, kClipboardDelayMs, nullptr);
    return;
  }
  watch.openTries = 0;
  if (copied.text.empty()) return;
  watch.scanning = 1;
  refuseUrisWithoutForm(window, copied);
  scanClipboardText(copied.text.data(), clipboardSaveAs, shiftHeldNow);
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
        watch.openTries = 0;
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
