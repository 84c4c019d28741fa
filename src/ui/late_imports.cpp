// The window's functions of comdlg32, shell32 and ole32, found at their first call (see
// late_imports.h). Only the system folder is searched, so that no library of the same name
// beside the program or in the current folder is ever loaded in its place.
#include "ui/late_imports.h"

#include <shellapi.h>

namespace {

// The function NAME of the system library LIBRARY, or null when either is missing. The
// library stays loaded for the rest of the run.
template <typename Function>
Function lateFunction(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using SaveFileName = BOOL(WINAPI*)(OPENFILENAMEW*);
using ShellOpen = HINSTANCE(WINAPI*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, INT);
using OleInit = HRESULT(WINAPI*)(void*);
using OleUninit = void(WINAPI*)();
using RegisterDrop = HRESULT(WINAPI*)(HWND, IDropTarget*);
using RevokeDrop = HRESULT(WINAPI*)(HWND);
using DragDrop = HRESULT(WINAPI*)(IDataObject*, IDropSource*, DWORD, DWORD*);

}  // namespace

BOOL lateGetSaveFileName(OPENFILENAMEW* settings) {
  static const SaveFileName call = lateFunction<SaveFileName>(L"comdlg32.dll", "GetSaveFileNameW");
  return call ? call(settings) : FALSE;
}

void lateShellOpen(HWND owner, const wchar_t* path) {
  static const ShellOpen call = lateFunction<ShellOpen>(L"shell32.dll", "ShellExecuteW");
  if (call) call(owner, nullptr, path, nullptr, nullptr, SW_SHOWNORMAL);
}

HRESULT lateOleInitialize() {
  static const OleInit call = lateFunction<OleInit>(L"ole32.dll", "OleInitialize");
  return call ? call(nullptr) : E_FAIL;
}

void lateOleUninitialize() {
  static const OleUninit call = lateFunction<OleUninit>(L"ole32.dll", "OleUninitialize");
  if (call) call();
}

HRESULT lateRegisterDragDrop(HWND window, IDropTarget* target) {
  static const RegisterDrop call = lateFunction<RegisterDrop>(L"ole32.dll", "RegisterDragDrop");
  return call ? call(window, target) : E_FAIL;
}

HRESULT lateRevokeDragDrop(HWND window) {
  static const RevokeDrop call = lateFunction<RevokeDrop>(L"ole32.dll", "RevokeDragDrop");
  return call ? call(window) : E_FAIL;
}

HRESULT lateDoDragDrop(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect) {
  static const DragDrop call = lateFunction<DragDrop>(L"ole32.dll", "DoDragDrop");
  return call ? call(data, source, allowed, effect) : E_FAIL;
}
