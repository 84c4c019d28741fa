// The functions of comdlg32, shell32 and ole32 that the window uses, looked up in the system
// folder when first called. A run that never shows the save dialog, never opens a file and
// never starts drag and drop (every /g run) loads none of these libraries: under Wine each
// one and the libraries it pulls in cost the start of the program time before the window
// and the download begin. A library or function that is missing gives the failure result.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <ole2.h>

BOOL lateGetSaveFileName(OPENFILENAMEW* settings);
void lateShellOpen(HWND owner, const wchar_t* path);  // ShellExecuteW with the default verb
HRESULT lateOleInitialize();
void lateOleUninitialize();
HRESULT lateRegisterDragDrop(HWND window, IDropTarget* target);
HRESULT lateRevokeDragDrop(HWND window);
HRESULT lateDoDragDrop(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect);
