// In-list drag and drop through the system's OLE drag loop: one data object that carries
// nothing but a private format named after the main window, one drop source and one drop
// target, all three living for the whole run. The window part's entry points are at the end; the decisions are in
// ui/logic/drop_rules.h.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

// Reference counts are counted only: the objects are never freed.
struct ListDataObject : IDataObject {
  WORD format = 0xFFFF;  // the private format, set at start-up
  LONG refCount = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** enumerator) override;
};

struct ListDropSource : IDropSource {
  LONG refCount = 0;
  int startButtons = -1;  // MK_LBUTTON / MK_RBUTTON held when the drag began; -1 between drags

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keys) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;
};

// Notify codes of the target's callback.
enum DropNotifyCode : int {
  DROP_ENTER = 0x10,
  DROP_OVER = 0x20,
  DROP_LEAVE = 0x40,
  DROP_DROP = 0x80,
};

struct ListDropTarget : IDropTarget {
  const RECT* targetRect = nullptr;  // screen coordinates; null = no limit
  int edgeBand = 4;
  DWORD allowedEffects = DROPEFFECT_MOVE;
  DWORD scrollInterval = 0;
  WORD format = 0;
  void (*notify)(int x, int y, int code) = nullptr;
  LONG refCount = 0;
  int edgeZone = 0;
  DWORD zoneTick = 0;
  DWORD enterKeys = 0;
  // Whether the data object of the drag now over the window carries the private format; a
  // refused one gets no effect from DragOver or Drop either.
  int accepted = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
};

extern ListDataObject listDataObject;
extern ListDropSource listDropSource;
extern ListDropTarget listDropTarget;

// The list window's drag feedback (the target's notify): scrolling in the bands, the
// placeholder row, the drop-row mark.
void listDragNotify(int x, int y, int code);
// Whether the system accepted the drop target at start-up.
int dropTargetRegistered();
// The row the drop mark stands in front of while a drag is over the list (the entry count:
// after the last entry), or -1.
int dropMarkRow();

// Drag and drop of rows inside the list.
// Initialisation, attended mode only: start OLE, register the private format and the drop target.
void startDragDrop(HWND window);
// Closing: revoke the drop target and stop OLE if they were started.
void stopDragDrop(HWND window);
// LVN_BEGINDRAG / LVN_BEGINRDRAG from the list view (only offered while no fetch runs).
void beginListDrag(HWND window, const NMLISTVIEW& item);
// Command 5000: move the selection to the drop row (below: lParam 1, above: 0).
void moveToDropRow(HWND window, int below);
