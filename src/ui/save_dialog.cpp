// The save-as dialog and its hook: the template's initialisation, commands and
// notifications, and what the dialog hands back; the entry mode of a double-clicked row.
#include "ui/save_dialog.h"

#include <commdlg.h>
#include <dlgs.h>

#include <cstring>
#include <string>

#include "app/engine.h"
#include "platform/files.h"
#include "text/text.h"
#include "ui/combo_history.h"
#include "ui/late_imports.h"
#include "ui/list_view.h"
#include "ui/logic/clipboard_scan.h"
#include "ui/logic/save_as_rules.h"
#include "ui/name_refusal.h"
#include "ui/resource_ids.h"
#include "ui/timed_box.h"
#include "ui/window_state.h"
#include "ui/window_text.h"

namespace {

// What the hook works with for one dialog.
struct SaveRequest {
  int mode;
  int rename;               // F
  const char* lastSegment;  // S
  // What the file-name box shows while the rename box is checked: S, or for a folder's URI
  // (S empty or only a query) the name proposed for it ("dir.htm").
  std::wstring renamedName;
  char pattern[kPathSize];   // the filter's pattern ("*.htm", "*.*")
  int pressed;               // 0, IDC_SAVE_ALL or IDC_CANCEL_ALL
  std::wstring pendingName;  // the typed file name kept across a jump to a recent folder
  int namePending;
};

// Posted to the template: put the pending file name back into the file-name box.
constexpr UINT kRestoreName = WM_APP + 0x21;
// Posted to the template once the dialog has set itself up: the keyboard goes to the file-name
// box, so that typing names the file and Space or Enter never answers for the whole text.
constexpr UINT kFocusName = WM_APP + 0x22;

SaveRequest* activeRequest = nullptr;
HWND activeDialog = nullptr;

// The save dialog's file-name box (a combo box in newer dialogs, an edit in older ones).
void setFileNameBox(HWND dialog, const wchar_t* text) {
  if (!SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(text)))
    SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(text));
  if (HWND box = GetDlgItem(dialog, cmb13))
    SetWindowTextW(box, text);
  else if (HWND edit = GetDlgItem(dialog, edt1))
    SetWindowTextW(edit, text);
}

HWND fileNameControl(HWND dialog) {
  HWND box = GetDlgItem(dialog, cmb13);
  return box ? box : GetDlgItem(dialog, edt1);
}

void focusFileNameBox(HWND dialog) {
  HWND box = fileNameControl(dialog);
  if (!box) return;
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
  // The name is selected whole, so typing replaces it.
  if (GetDlgItem(dialog, cmb13) == box)
    SendMessageW(box, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  else
    SendMessageW(box, EM_SETSEL, 0, -1);
}

std::wstring fileNameBox(HWND dialog) {
  HWND box = fileNameControl(dialog);
  if (!box) return std::wstring();
  wchar_t text[553] = L"";
  GetWindowTextW(box, text, 553);
  return text;
}

// A folder of the history that still exists: a drive root of a known type, or a directory.
bool folderExists(const char* folder) {
  if (std::strlen(folder) == 3 && folder[1] == ':' && folder[2] == '\\') {
    const UINT type = GetDriveTypeW(widen(folder).c_str());
    return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
  }
  return isFolder(folder) != 0;
}

void initTemplate(HWND hook, SaveRequest& request) {
  setItemText(hook, IDC_SAVE_URI, workingEntry().uri);
  SendDlgItemMessageW(hook, IDC_SAVE_REFERER, CB_LIMITTEXT, kUriSize - 1, 0);
  loadComboHistory(hook, IDC_SAVE_REFERER, saveAsState.refererHistory, 0);
  if (request.rename) {
    CheckDlgButton(hook, IDC_SAVE_RENAME, BST_CHECKED);
    PostMessageW(hook, WM_COMMAND, MAKEWPARAM(IDC_SAVE_RENAME, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hook, IDC_SAVE_RENAME)));
  }
  if (request.mode == SAVE_AS_ENTRY) {
    ShowWindow(GetDlgItem(hook, IDC_SAVE_ALL), SW_HIDE);
    ShowWindow(GetDlgItem(hook, IDC_CANCEL_ALL), SW_HIDE);
    if (workingEntry().referer[0]) {
      saveComboHistory(hook, IDC_SAVE_REFERER, 0, workingEntry().referer, saveAsState.refererHistory,
                       sizeof saveAsState.refererHistory);
      saveAsState.attachReferer = 1;
    } else {
      saveAsState.attachReferer = 0;
    }
  } else {
    for (uint32_t at = 0; at < saveAsState.candidateFill;) {
      const char* candidate = saveAsState.candidates + at;
      saveComboHistory(hook, IDC_SAVE_REFERER, 0, candidate, saveAsState.refererHistory,
                       sizeof saveAsState.refererHistory);
      at += static_cast<uint32_t>(std::strlen(candidate)) + 1;
    }
    saveAsState.candidateFill = 0;
  }
  request.pressed = 0;
  CheckDlgButton(hook, IDC_SAVE_ATTACH, saveAsState.attachReferer ? BST_CHECKED : BST_UNCHECKED);
  loadComboHistory(hook, IDC_SAVE_RECENT, persistentSettings.recentFolders, -1);
  HWND recent = GetDlgItem(hook, IDC_SAVE_RECENT);
  if (SendMessageW(recent, CB_GETCOUNT, 0, 0) > 0) {
    wchar_t first[kPathSize] = L"";
    char folder[kPathSize * 2];
    if (SendMessageW(recent, CB_GETLBTEXTLEN, 0, 0) < kPathSize &&
        SendMessageW(recent, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first)) != CB_ERR &&
        narrow(first, folder, sizeof folder) && folderExists(folder))
      SendMessageW(recent, CB_SETCURSEL, 0, 0);
  }
}

// A recent folder was chosen: the dialog switches to it through its own OK button, and the
// typed file name comes back once it has.
void jumpToRecentFolder(HWND hook, HWND dialog, SaveRequest& request) {
  HWND recent = GetDlgItem(hook, IDC_SAVE_RECENT);
  const LRESULT index = SendMessageW(recent, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return;
  const LRESULT length = SendMessageW(recent, CB_GETLBTEXTLEN, index, 0);
  if (length == CB_ERR || length >= kPathSize) return;
  wchar_t folder[kPathSize] = L"";
  SendMessageW(recent, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(folder));
  request.pendingName = fileNameBox(dialog);
  std::wstring target = folder;
  if (!target.empty() && target.back() == L'\\') target.pop_back();
  target += L'\\';
  target += widen(request.pattern);
  setFileNameBox(dialog, target.c_str());
  clickControl(dialog, "button", nullptr, IDOK, 1, 1, 1);
  request.namePending = 1;
}

void command(HWND hook, WPARAM wParam, SaveRequest& request) {
  HWND dialog = GetParent(hook);
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  switch (id) {
    case IDC_SAVE_RENAME:
      if (code != BN_CLICKED) return;
      if (IsDlgButtonChecked(hook, IDC_SAVE_RENAME) == BST_CHECKED) {
        if (!request.renamedName.empty())
          setFileNameBox(dialog, request.renamedName.c_str());
        else if (!findChar(request.lastSegment, '?'))
          setFileNameBox(dialog, widen(request.lastSegment).c_str());
        request.rename = 1;
      } else {
        request.rename = 0;
      }
      return;
    case IDC_SAVE_ALL:
      request.pressed = IDC_SAVE_ALL;
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
      return;
    case IDC_CANCEL_ALL:
      request.pressed = IDC_CANCEL_ALL;
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return;
    case IDC_SAVE_RECENT:
      if (code == CBN_SELENDOK) jumpToRecentFolder(hook, dialog, request);
      return;
  }
}

// 1 when the notification was answered (its result set in DWLP_MSGRESULT).
int notify(HWND hook, const OFNOTIFYW& note, SaveRequest& request) {
  HWND dialog = GetParent(hook);
  switch (note.hdr.code) {
    case CDN_FILEOK: {
      // A path or Referer the program's text cannot hold is refused here, with the dialog
      // still open: a look-alike would name another folder. The path is the dialog's result as
      // it will hand it back (its own path request only joins the folder shown and the typed
      // text, also when a full path was typed).
      wchar_t path[MAX_PATH] = L"";
      if (note.lpOFN && note.lpOFN->lpstrFile && note.lpOFN->lpstrFile[0])
        lstrcpynW(path, note.lpOFN->lpstrFile, MAX_PATH);
      else
        SendMessageW(dialog, CDM_GETFILEPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
      wchar_t referer[kUriSize] = L"";
      GetDlgItemTextW(hook, IDC_SAVE_REFERER, referer, kUriSize);
      const wchar_t* refused = !hasProgramText(path) ? path : !hasProgramText(referer) ? referer : nullptr;
      if (refused) {
        refuseName(dialog, refused);
        SetWindowLongPtrW(hook, DWLP_MSGRESULT, 1);
        return 1;
      }
      // The folder the file goes to, also when a path was typed into the name box.
      char bytes[kPathSize];
      if (narrow(path, bytes, sizeof bytes)) {
        const char* separator = findLastChar(bytes, '\\');
        if (separator) {
          bytes[folderEnd(bytes, size_t(separator + 1 - bytes))] = '\0';
          saveComboHistory(hook, IDC_SAVE_RECENT, 0, bytes, persistentSettings.recentFolders,
                           sizeof persistentSettings.recentFolders);
        }
      }
      return 0;
    }
    case CDN_FOLDERCHANGE:
    case CDN_SELCHANGE:
      // Put back once the dialog has finished the change (it writes its own text there last).
      if (request.namePending) {
        PostMessageW(hook, kRestoreName, 0, 0);
        request.namePending = 0;
      }
      return 0;
  }
  return 0;
}

void destroyTemplate(HWND hook, SaveRequest& request) {
  char referer[kUriSize * 2] = "";
  const std::string typed = itemText(hook, IDC_SAVE_REFERER);
  copyText(referer, kUriSize, typed.c_str());
  if (referer[0])
    saveComboHistory(hook, IDC_SAVE_REFERER, 0, referer, saveAsState.refererHistory, sizeof saveAsState.refererHistory);
  saveAsState.attachReferer = IsDlgButtonChecked(hook, IDC_SAVE_ATTACH) == BST_CHECKED ? 1 : 0;
  copyText(workingEntry().referer, saveAsState.attachReferer ? referer : "");
  request.rename = IsDlgButtonChecked(hook, IDC_SAVE_RENAME) == BST_CHECKED ? 1 : 0;
}

UINT_PTR CALLBACK saveHook(HWND hook, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* settings = reinterpret_cast<OPENFILENAMEW*>(lParam);
      activeRequest = reinterpret_cast<SaveRequest*>(settings->lCustData);
      activeDialog = GetParent(hook);
      initTemplate(hook, *activeRequest);
      PostMessageW(hook, kFocusName, 0, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (activeRequest) command(hook, wParam, *activeRequest);
      return 0;
    case WM_NOTIFY:
      return activeRequest ? notify(hook, *reinterpret_cast<OFNOTIFYW*>(lParam), *activeRequest) : 0;
    case kFocusName:
      focusFileNameBox(GetParent(hook));
      return 0;
    case kRestoreName:
      if (activeRequest) setFileNameBox(GetParent(hook), activeRequest->pendingName.c_str());
      return 0;
    case WM_DESTROY:
      if (activeRequest) destroyTemplate(hook, *activeRequest);
      activeDialog = nullptr;
      return 0;
  }
  return 0;
}

// Brings the main window to the front above the program the text was copied from, so the
// dialog it owns comes up there too.
void raiseForClipboard(HWND window) {
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  HWND foreground = GetForegroundWindow();
  const DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD ownThread = GetCurrentThreadId();
  const bool attached =
      foregroundThread && foregroundThread != ownThread && AttachThreadInput(ownThread, foregroundThread, TRUE);
  SetForegroundWindow(window);
  if (attached) AttachThreadInput(ownThread, foregroundThread, FALSE);
}

}  // namespace

int saveDialogOpen() { return activeRequest ? 1 : 0; }

HWND openSaveDialog() { return activeDialog; }

int saveAsDialog(const char* lastSegment, char* name, int mode, int* rename) {
  if (activeRequest) return SAVE_AS_CANCEL;  // one dialog at a time
  HWND owner = windowState.window;
  SaveRequest request{};
  request.mode = mode;
  request.rename = *rename;
  request.lastSegment = lastSegment;
  if (name[0] && (!lastSegment[0] || lastSegment[0] == '?')) request.renamedName = widen(name);

  const std::wstring startFolder =
      widen(mode == SAVE_AS_ENTRY ? workingEntry().saveFolder : persistentSettings.lastFolder);
  copyText(workingEntry().saveFolder, name[0] ? name : lastSegment);
  char filter[kPathSize * 2 + 32];
  const size_t filterBytes =
      makeSaveFilter(workingEntry().saveFolder, filter, sizeof filter, request.pattern, sizeof request.pattern);
  // The filter holds zero-terminated texts: each converted on its own.
  std::wstring wideFilter;
  for (size_t at = 0; filterBytes && at + 1 < filterBytes;) {
    wideFilter += widen(filter + at);
    wideFilter += L'\0';
    at += std::strlen(filter + at) + 1;
  }
  wideFilter += L'\0';

  wchar_t file[kPathSize] = L"";
  const std::wstring initialName = widen(workingEntry().saveFolder);
  wcsncpy(file, initialName.c_str(), kPathSize - 1);

  OPENFILENAMEW settings{};
  settings.lStructSize = sizeof settings;
  settings.hwndOwner = owner;
  settings.hInstance = GetModuleHandleW(nullptr);
  settings.lpstrFilter = wideFilter.c_str();
  settings.nFilterIndex = 1;
  settings.lpstrFile = file;
  settings.nMaxFile = kPathSize;
  settings.lpstrInitialDir = startFolder.empty() ? nullptr : startFolder.c_str();
  settings.lpstrTitle = L"Save URI to...";
  settings.Flags =
      OFN_LONGNAMES | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
  settings.lCustData = reinterpret_cast<LPARAM>(&request);
  settings.lpfnHook = saveHook;
  settings.lpTemplateName = MAKEINTRESOURCEW(IDD_SAVE_TEMPLATE);

  if (mode == SAVE_AS_CLIPBOARD && owner) raiseForClipboard(owner);
  const BOOL accepted = lateGetSaveFileName(&settings);
  activeRequest = nullptr;
  activeDialog = nullptr;
  if (mode == SAVE_AS_CLIPBOARD && owner)
    SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  if (!accepted) return request.pressed == IDC_CANCEL_ALL ? SAVE_AS_CANCEL_ALL : SAVE_AS_CANCEL;
  // The chosen path in the program's code page; one that does not fit the folder field is refused.
  char path[kPathSize];
  char chosenName[kPathSize];
  if (!narrow(file, path, sizeof path) || settings.nFileOffset > wcslen(file) ||
      !narrow(file + settings.nFileOffset, chosenName, sizeof chosenName)) {
    MessageBeep(MB_ICONWARNING);
    return SAVE_AS_CANCEL;
  }
  std::memcpy(workingEntry().saveFolder, path, sizeof path);
  finishSaveAs(workingEntry().saveFolder, std::strlen(path) - std::strlen(chosenName), lastSegment, name,
               request.rename, persistentSettings.lastFolder);
  *rename = request.rename;
  return request.pressed == IDC_SAVE_ALL ? SAVE_AS_SAVE_ALL : SAVE_AS_OK;
}

// A double click on a row: the save dialog for that entry; OK writes the new folder, name and
// Referer back and clears its result, so the next Start fetches it again.
void editFocusedEntry(HWND) {
  const int row = focusedRow();
  if (row < 0 || saveDialogOpen()) return;
  if (!readEntry(row, workingEntry())) return;
  // The list stays unpinned while the dialog is open, so the worker and the list keep going.
  char name[kUriSize];
  int rename = 1;
  splitNameMarker(workingEntry().uri, name, &rename);
  const std::string segment = lastSegment(workingEntry().uri);
  // A folder's URI names no file: the box proposes the folder's name, as for a copied link.
  if (!name[0] && (segment.empty() || segment[0] == '?')) {
    int folderRename = 1;
    proposeName(workingEntry().uri, nameRoom(std::strlen(workingEntry().uri), workingEntry().saveFolder), name,
                &folderRename);
  }
  if (saveAsDialog(segment.c_str(), name, SAVE_AS_ENTRY, &rename) != SAVE_AS_OK) return;
  appendNameMarker(workingEntry().uri, name, rename);
  workingEntry().result = 0;
  // Written under the list's guard: the worker may be writing results into the list meanwhile.
  if (!writeEntry(row, workingEntry())) return;
  ListView_RedrawItems(windowState.list, row, row);
}
