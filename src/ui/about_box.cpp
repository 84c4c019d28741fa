// The about box: filled at its initialisation; only OK closes it (Escape does not).
#include "ui/about_box.h"

#include "ui/resource_ids.h"
#include "ui/window_text.h"

INT_PTR CALLBACK aboutBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HICON icon = static_cast<HICON>(
          LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KORVANE), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
      SendDlgItemMessageW(box, IDC_ABOUT_ICON, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
      setItemText(box, IDC_ABOUT_VERSION, KORVANE_VERSION_TEXT);
      setItemText(box, IDC_ABOUT_NOTICE, "Korvane - HTTP/HTTPS ダウンローダー");
      return TRUE;  // the system gives the focus to the OK button
    }
    case WM_DESTROY:
      // The icon was loaded for this box alone.
      if (HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageW(box, IDC_ABOUT_ICON, STM_GETIMAGE, IMAGE_ICON, 0)))
        DestroyIcon(icon);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        EndDialog(box, IDOK);
        return TRUE;
      }
      return TRUE;  // IDCANCEL (Escape) leaves the box open
  }
  return FALSE;
}

void showAboutBox(HWND parent) {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), parent, aboutBoxProc, 0);
}
