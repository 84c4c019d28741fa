// The self-closing message box: the caller shows an ordinary system box under a temporary
// title; a watcher thread finds it by that title, gives it its real caption and the options
// asked for, counts the time down and closes it. Also the window finder and clicker.
#include "ui/timed_box.h"

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>

#include "ui/window_text.h"

namespace {

// What the caller and the watcher share; it lives in the caller's frame, which waits for
// the watcher to finish.
struct MessageBoxWatch {
  // Key for finding the box: FindWindowW has only the class and this title to go by, so it must
  // differ between boxes that are open together.
  wchar_t tempTitle[16];
  std::atomic<int> titleCleared{0};  // the box has returned
  std::wstring caption;
  uint32_t options = 0;
  HFONT font = nullptr;
  HWND foreground = nullptr;
  HWND owner = nullptr;
  int ownerCreated = 0;
  // Nonzero only while watchProc is installed and the box's own procedure is known. The watcher
  // writes it and the box's thread reads it, hence the atomic.
  std::atomic<LONG_PTR> savedProc{0};
  DWORD callerThread = 0;
  uint32_t timeoutMs = 0;
  int buttonId = 0;
  const TimedBoxControl* controls = nullptr;
  // 0 while the box's own result stands, otherwise the TimedBoxResult that replaces it. Both
  // watchProc and the watcher set it.
  std::atomic<int> override{0};
  // Must be the watcher's last access to the struct, since the caller may leave the frame as soon
  // as it reads 1.
  std::atomic<int> finished{0};
  std::atomic<int> wasForeground{0};
};

std::atomic<uint32_t> titleCounter{0};

std::wstring lowered(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

int controlIdOf(const TimedBoxControl& row) { return row.newId ? row.newId : row.id; }

// The watching procedure: focus rows and power events, then the box's own procedure.
LRESULT CALLBACK watchProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* watch = reinterpret_cast<MessageBoxWatch*>(GetWindowLongPtrW(box, GWLP_USERDATA));
  const LONG_PTR saved = watch ? watch->savedProc.load() : 0;
  if (watch && watch->controls) {
    // The focus is pulled back on each message that reaches the box. The GetFocus test keeps
    // SetFocus, which can itself cause messages to the box, from being repeated once the focus is
    // there.
    for (const TimedBoxControl* row = watch->controls; row->id; ++row)
      if (row->options & 4) {
        HWND control = GetDlgItem(box, controlIdOf(*row));
        if (control && GetFocus() != control) SetFocus(control);
      }
  }
  // Only the first power event counts: a resume that follows a suspend leaves TIMED_SUSPENDED in
  // place.
  if (watch && message == WM_POWERBROADCAST && watch->override.load() == 0) {
    if (wParam == PBT_APMSUSPEND || wParam == PBT_APMSTANDBY || wParam == PBT_APMRESUMESUSPEND)
      watch->override = TIMED_SUSPENDED;
    else if (wParam == PBT_APMRESUMECRITICAL || wParam == PBT_APMRESUMESTANDBY || wParam == PBT_APMRESUMEAUTOMATIC)
      watch->override = TIMED_RESUMED;
  }
  // saved is 0 for the short moments around installing and removing this procedure, when a message
  // can arrive before savedProc is stored or after it is cleared. The dialog class's default
  // procedure handles those.
  if (!saved) return DefDlgProcW(box, message, wParam, lParam);
  return CallWindowProcW(reinterpret_cast<WNDPROC>(saved), box, message, wParam, lParam);
}

void keepTopmost(HWND window) {
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void pushToForeground(MessageBoxWatch& watch, HWND box) {
  HWND front = GetForegroundWindow();
  if (watch.owner && front == watch.owner) {
    SetForegroundWindow(box);
  } else if (front != box) {
    // The box belongs to the caller's thread, not to the watcher, so it is the caller's input
    // queue that is joined to that of the front window's thread. The join lasts only for the one
    // call, because joined threads share focus and key state.
    const DWORD frontThread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    const bool attached = frontThread && AttachThreadInput(watch.callerThread, frontThread, TRUE);
    SetForegroundWindow(box);
    if (attached) AttachThreadInput(watch.callerThread, frontThread, FALSE);
  }
}

DWORD WINAPI watcher(void* parameter) {
  MessageBoxWatch& watch = *static_cast<MessageBoxWatch*>(parameter);
  HWND box = nullptr;
  // Polls every millisecond so the temporary title is visible as briefly as possible. If
  // MessageBoxW returns before the box was found, titleCleared ends the search.
  while (!watch.titleCleared.load()) {
    box = FindWindowW(L"#32770", watch.tempTitle);
    if (box) break;
    Sleep(1);
  }
  if (!box) {
    watch.finished = 1;
    return 0;
  }
  SetWindowTextW(box, watch.caption.c_str());
  keepTopmost(box);
  // Has to come before the procedure is replaced, as watchProc gets its watch from this slot.
  SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&watch));
  if (watch.options & TIMED_WATCH_MESSAGES)
    watch.savedProc = SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchProc));
  if (watch.foreground && IsWindow(watch.foreground)) SetForegroundWindow(watch.foreground);

  if (watch.controls) {
    // Rows are applied in order and looked up by the id a control has at that moment, so a newId
    // given by an earlier row can affect a later lookup. The default button is set by the new id
    // because the renumbering has already happened.
    for (const TimedBoxControl* row = watch.controls; row->id; ++row) {
      HWND control = GetDlgItem(box, row->id);
      if (!control) continue;
      if (row->text) SetWindowTextW(control, widen(row->text).c_str());
      if (row->newId) SetWindowLongPtrW(control, GWLP_ID, row->newId);
      if (row->options & 1) EnableWindow(control, FALSE);
      if (row->options & 2) SendMessageW(box, DM_SETDEFID, static_cast<WPARAM>(controlIdOf(*row)), 0);
    }
  }
  // WM_SETFONT does not copy the font, so the caller must keep it alive until the box is gone.
  if (watch.font) {
    HWND message = GetDlgItem(box, 0xFFFF);
    if (message) SendMessageW(message, WM_SETFONT, reinterpret_cast<WPARAM>(watch.font), TRUE);
  }
  // Without a timeout the watcher only dresses the box. watchProc stays installed if asked for, so
  // a power event can still replace the result once the user answers.
  if (watch.timeoutMs == 0) {
    watch.finished = 1;
    return 0;
  }

  // Only an owner made for the call, or one that is taken out of the band afterwards, is
  // kept topmost; a caller's window never stays topmost because a box was shown over it.
  const bool ownerTopmost = watch.owner && (watch.ownerCreated || (watch.options & TIMED_UNTOPMOST_OWNER));
  uint32_t remaining = watch.timeoutMs;
  for (uint32_t tick = 0; remaining > 0; ++tick) {
    if (watch.options & TIMED_TRACK_FOREGROUND) watch.wasForeground = GetForegroundWindow() == box ? 1 : 0;
    // The idle time is compared with the whole timeout, not with the box's age: with timeoutMs
    // 30000 and the last input 20000 ms ago, the box closes on the first pass.
    if ((watch.options & TIMED_CLOSE_ON_ACTIVITY) && idleMilliseconds() < watch.timeoutMs) {
      watch.override = TIMED_USER_ACTIVE;
      break;
    }
    // Short slices let an answered box or a power event be noticed within about 100 ms. A timeout
    // of 250 is slept as 100, 100 and 50.
    const uint32_t slice = remaining < 100 ? remaining : 100;
    Sleep(slice);
    remaining -= slice;
    // When the user has answered, the window is gone and override is still 0, so the closing loop
    // is skipped and the button's result stands.
    if (!IsWindow(box) || watch.override.load()) break;
    if (ownerTopmost) keepTopmost(watch.owner);
    keepTopmost(box);
    if (tick % 10 == 0 && (watch.options & TIMED_FLASH)) {
      FlashWindow(box, TRUE);
      MessageBeep(0);
    }
    // Pushing starts at whichever limit comes first: with 8000 ms it is after 3100 ms, when 4900
    // remain; with 60000 ms it is at tick 51, after about 5.2 seconds.
    if ((watch.options & TIMED_PUSH_FOREGROUND) && (remaining < 5000 || tick > 50)) pushToForeground(watch, box);
  }

  DWORD lastDestroy = GetTickCount();
  // Closing is repeated about every 100 ms until the window is really gone, because the caller
  // waits for this thread.
  while (IsWindow(box)) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    int none = 0;
    // Stores TIMED_CLOSED only over 0, so an earlier reason such as TIMED_USER_ACTIVE is kept.
    watch.override.compare_exchange_strong(none, TIMED_CLOSED);
    if (watch.options & TIMED_WATCH_MESSAGES) {
      // The exchange hands the old procedure out once, so later passes do not set it again.
      const LONG_PTR saved = watch.savedProc.exchange(0);
      if (saved) SetWindowLongPtrW(box, GWLP_WNDPROC, saved);
    }
    if (GetTickCount() - lastDestroy >= 1000) {
      DestroyWindow(box);  // fails for a box of another thread; the close below does the work
      lastDestroy = GetTickCount();
    }
    DWORD_PTR ignored;
    SendMessageTimeoutW(box, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_ABORTIFHUNG, 1000, &ignored);
    PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    // A box without a cancel choice, such as a Yes/No box, does not react to SC_CLOSE; the click
    // on buttonId closes that kind.
    if (watch.buttonId) clickControl(box, "button", nullptr, static_cast<uint32_t>(watch.buttonId), 0, 0, 1);
    Sleep(100);
  }
  watch.finished = 1;
  return 0;
}

// Depth-first walk below parent; counts matches down in skip.
HWND searchBelow(HWND parent, const std::wstring& classPart, const std::wstring& titlePart, int controlId,
                 const POINT* point, int visibleOnly, int& skip) {
  // Each child is tested before its own children, and children that do not match are still
  // descended into. skip is one counter shared by the whole walk: with skip 1 the first match at
  // any depth lowers it to 0 and the second is returned.
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    bool match = true;
    if (!classPart.empty()) {
      wchar_t name[256] = L"";
      GetClassNameW(child, name, 256);
      match = lowered(name).find(classPart) != std::wstring::npos;
    }
    if (match && !titlePart.empty()) {
      wchar_t title[512] = L"";
      GetWindowTextW(child, title, 512);
      match = title[0] && lowered(title).find(titlePart) != std::wstring::npos;
    }
    if (match && controlId) match = GetDlgCtrlID(child) == controlId;
    if (match && point) {
      RECT r;
      GetWindowRect(child, &r);
      match = point->x >= r.left && point->x <= r.right && point->y >= r.top && point->y <= r.bottom;
    }
    if (match && visibleOnly) match = IsWindowVisible(child) != 0;
    if (match) {
      if (skip == 0) return child;
      --skip;
    }
    if (HWND found = searchBelow(child, classPart, titlePart, controlId, point, visibleOnly, skip)) return found;
  }
  return nullptr;
}

}  // namespace

int timedMessageBox(HWND owner, const char* text, const char* caption, uint32_t styleAndOptions, uint32_t timeoutMs,
                    int buttonId, HFONT font, const TimedBoxControl* controls) {
  return timedMessageBoxWide(owner, widen(text).c_str(), caption, styleAndOptions, timeoutMs, buttonId, font, controls);
}

int timedMessageBoxWide(HWND owner, const wchar_t* wideText, const char* caption, uint32_t styleAndOptions,
                        uint32_t timeoutMs, int buttonId, HFONT font, const TimedBoxControl* controls) {
  const UINT style = styleAndOptions & TIMED_STYLE_MASK;
  // Each try starts with a fresh watch, so no flag carries over. Tries 0 to 3 may repeat, which
  // makes five boxes at most.
  for (int showTries = 0;; ++showTries) {
    MessageBoxWatch watch;
    // The counter keeps titles apart for calls within the same clock tick. Eight hex digits and
    // the terminator fit the 16 places.
    swprintf(watch.tempTitle, 16, L"%08lX", static_cast<unsigned long>(GetTickCount() + titleCounter++));
    watch.caption = widen(caption);
    watch.options = styleAndOptions;
    watch.font = font;
    watch.foreground = GetForegroundWindow();
    watch.callerThread = GetCurrentThreadId();
    watch.timeoutMs = timeoutMs;
    watch.buttonId = buttonId;
    watch.controls = controls;
    HWND boxOwner = owner;
    if (owner == TIMED_HIDDEN_OWNER) {
      boxOwner = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      watch.ownerCreated = boxOwner ? 1 : 0;
    }
    watch.owner = boxOwner;

    // Started before the box because MessageBoxW blocks this thread until the box is answered.
    HANDLE thread = CreateThread(nullptr, 0, watcher, &watch, 0, nullptr);
    // Without a watcher the box still appears, under its real caption, but it has no timeout and
    // none of the extra options.
    if (!thread) {
      const int result = MessageBoxW(boxOwner, wideText, watch.caption.c_str(), style);
      if (watch.ownerCreated) DestroyWindow(boxOwner);
      return result;
    }
    int result = MessageBoxW(boxOwner, wideText, watch.tempTitle, style);
    watch.titleCleared = 1;
    if (watch.ownerCreated)
      DestroyWindow(boxOwner);
    else if (boxOwner && (styleAndOptions & TIMED_UNTOPMOST_OWNER))
      SetWindowPos(boxOwner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Messages are pumped instead of waiting on the thread handle: the watcher may be inside a
    // call that sends to a window of this thread, and a plain wait would then lock both.
    while (!watch.finished.load()) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(10);
    }
    CloseHandle(thread);
    // A box the system could not show is tried again, a few times only.
    if (result == 0 && showTries < 4) continue;
    if (watch.override.load()) result = watch.override.load();
    // The last sample counts, and samples are taken only during the countdown, so timeout 0 never
    // adds the bit. A result of 1 becomes 0x80000001, a negative int.
    if ((styleAndOptions & TIMED_TRACK_FOREGROUND) && watch.wasForeground.load())
      result = static_cast<int>(static_cast<uint32_t>(result) | 0x80000000u);
    return result;
  }
}

HWND findDescendant(HWND parent, const char* classPart, const char* titlePart, int controlId, int x, int y,
                    int visibleOnly, int skip) {
  POINT point{0, 0};
  const POINT* at = nullptr;
  if (x || y) {
    RECT r;
    GetWindowRect(parent ? parent : GetDesktopWindow(), &r);
    // With a parent spanning 100 to 500 on the screen, x 20 gives 120 and x -20 gives 480.
    point.x = x >= 0 ? r.left + x : r.right + x;
    point.y = y >= 0 ? r.top + y : r.bottom + y;
    at = &point;
  }
  int left = skip;
  return searchBelow(parent ? parent : GetDesktopWindow(), lowered(widen(classPart)), lowered(widen(titlePart)),
                     controlId, at, visibleOnly, left);
}

int clickControl(HWND parent, const char* classPart, const char* titlePart, uint32_t idOrPoint, int clickX, int clickY,
                 int visibleOnly) {
  HWND target;
  // For example 0x80320014 means x 0x14 = 20 and y 0x32 = 50. Both are unsigned here, so this form
  // cannot count from the right or bottom edge.
  if (idOrPoint & 0x80000000u)
    target = findDescendant(parent, classPart, titlePart, 0, static_cast<int>(idOrPoint & 0xFFFF),
                            static_cast<int>((idOrPoint >> 16) & 0x7FFF), visibleOnly, 0);
  else
    target = findDescendant(parent, classPart, titlePart, static_cast<int>(idOrPoint), 0, 0, visibleOnly, 0);
  if (!target) return 0;
  const LPARAM at = MAKELPARAM(clickX, clickY);
  // Posted rather than sent, so a window that does not respond cannot block the caller; 1
  // therefore means the click was queued, not handled.
  PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(target, WM_LBUTTONUP, 0, at);
  return 1;
}

uint32_t idleMilliseconds() {
  using LastInputQuery = BOOL(WINAPI*)(PLASTINPUTINFO);
  static std::atomic<LastInputQuery> query{nullptr};
  LastInputQuery call = query.load();
  if (!call) {
    HMODULE user = GetModuleHandleW(L"User32.DLL");
    if (!user) user = LoadLibraryW(L"User32.DLL");
    if (user)
      call = reinterpret_cast<LastInputQuery>(reinterpret_cast<void*>(GetProcAddress(user, "GetLastInputInfo")));
    // A failed lookup is not cached, so the next call tries again.
    if (!call) return 0;
    query = call;
  }
  LASTINPUTINFO info{sizeof info, 0};
  if (!call(&info)) return 0;
  // Unsigned subtraction stays right when the tick count wraps: 0x10 minus 0xFFFFFFF0 gives 32.
  return GetTickCount() - info.dwTime;
}
