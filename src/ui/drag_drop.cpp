// The three drag-and-drop objects, their registration, the drag started from the list and the
// list's feedback while it runs, and the move of the selected rows to the drop row.
#include "ui/drag_drop.h"

#include <commctrl.h>

#include <cstdio>

#include "app/engine.h"
#include "ui/late_imports.h"
#include "ui/list_view.h"
#include "ui/logic/drop_rules.h"
#include "ui/resource_ids.h"
#include "ui/tooltips.h"
#include "ui/window_state.h"
#include "ui/window_text.h"

ListDataObject listDataObject;
ListDropSource listDropSource;
ListDropTarget listDropTarget;

namespace {

struct DragState {
  int oleStarted;    // OleInitialize returned S_OK
  int registered;    // the system took the drop target
  RECT targetRect;   // of the drag now running
  int dropRow = -1;  // the row marked as drop position
  int lastTop = -1, lastDropRow = -1;
  int placeholder;  // the empty row after the last entry is there
};
DragState drag;

// The format description every question to a data object uses.
FORMATETC privateFormat(WORD format) { return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_NULL}; }

template <typename Interface>
HRESULT acceptInterface(Interface* self, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
    self->AddRef();
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

DropRect dropRect(const RECT& r) { return DropRect{r.left, r.top, r.right, r.bottom}; }

// The insert mark of the drop row: the list view's own (a line in front of the row, after the
// last entry for the placeholder row) where the list view draws one; where it does not (Wine's
// list view takes no insert mark), the same line is drawn over the list after it paints.
int markedRow = -1;  // the row the mark stands in front of (count: after the last entry), or -1
bool ownMark = false;

// The line's rectangle in the list's client area; false when there is none to draw.
bool markRect(HWND list, RECT& line) {
  const int count = entryCount();
  if (markedRow < 0 || count <= 0) return false;
  RECT row;
  const int at = markedRow < count ? markedRow : count - 1;
  if (!ListView_GetItemRect(list, at, &row, LVIR_BOUNDS)) return false;
  const int y = markedRow < count ? row.top : row.bottom;
  RECT client;
  GetClientRect(list, &client);
  line = RECT{client.left, y - 1, client.right, y + 1};
  return true;
}

LRESULT CALLBACK paintDropMark(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
  RECT line;
  if (message == WM_PAINT && ownMark && markRect(list, line)) {
    HDC dc = GetDC(list);
    FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(list, dc);
  }
  return result;
}

void markDropRow(int row) {
  HWND list = windowState.list;
  if (row == markedRow) return;
  RECT line;
  if (ownMark && markRect(list, line)) InvalidateRect(list, &line, TRUE);
  markedRow = row;
  const int count = entryCount();
  LVINSERTMARK mark{};
  mark.cbSize = sizeof mark;
  mark.iItem = row >= count ? count - 1 : row;
  mark.dwFlags = row >= count ? LVIM_AFTER : 0;
  if (row < 0) mark.iItem = -1;
  const bool taken = SendMessageW(list, LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(&mark)) != 0;
  if (!taken && row >= 0 && !ownMark) {
    ownMark = SetWindowSubclass(list, paintDropMark, 2, 0) != 0;
  } else if (row < 0 && ownMark) {
    RemoveWindowSubclass(list, paintDropMark, 2);
    ownMark = false;
  }
  if (ownMark && markRect(list, line)) InvalidateRect(list, &line, TRUE);
}

void removePlaceholder() {
  if (!drag.placeholder) return;
  const int count = entryCount();
  ListView_DeleteItem(windowState.list, count);
  if (int(windowState.chosenFiles.size()) > count) windowState.chosenFiles.resize(size_t(count));
  drag.placeholder = 0;
}

// Row operations of the move on the list view and the list.
int rowSelected(void*, int row) {
  return ListView_GetItemState(windowState.list, row, LVIS_SELECTED) & LVIS_SELECTED ? 1 : 0;
}
int rowMove(void*, int from, int to) { return moveListRow(from, to); }

}  // namespace

// ---- data object

HRESULT ListDataObject::QueryInterface(REFIID riid, void** object) {
  return acceptInterface<IDataObject>(this, riid, object);
}
ULONG ListDataObject::AddRef() { return ULONG(++refCount); }
ULONG ListDataObject::Release() { return ULONG(--refCount); }
HRESULT ListDataObject::GetData(FORMATETC*, STGMEDIUM* medium) {
  if (medium) {
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
  }
  return S_OK;
}
HRESULT ListDataObject::GetDataHere(FORMATETC* f, STGMEDIUM* medium) { return GetData(f, medium); }
HRESULT ListDataObject::QueryGetData(FORMATETC* f) {
  if (f && f->cfFormat == format && f->dwAspect == DVASPECT_CONTENT && f->tymed == TYMED_NULL) return S_OK;
  return DV_E_FORMATETC;
}
HRESULT ListDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}
HRESULT ListDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
HRESULT ListDataObject::EnumFormatEtc(DWORD, IEnumFORMATETC** enumerator) {
  if (enumerator) *enumerator = nullptr;
  return E_NOTIMPL;
}
HRESULT ListDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT ListDataObject::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT ListDataObject::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

// ---- drop source

HRESULT ListDropSource::QueryInterface(REFIID riid, void** object) {
  return acceptInterface<IDropSource>(this, riid, object);
}
ULONG ListDropSource::AddRef() { return ULONG(++refCount); }
ULONG ListDropSource::Release() { return ULONG(--refCount); }
HRESULT ListDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keys) {
  switch (continueDrag(startButtons, escapePressed, keys)) {
    case DRAG_CANCEL:
      return DRAGDROP_S_CANCEL;
    case DRAG_DROP:
      return DRAGDROP_S_DROP;
    default:
      return S_OK;
  }
}
HRESULT ListDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

// ---- drop target

HRESULT ListDropTarget::QueryInterface(REFIID riid, void** object) {
  return acceptInterface<IDropTarget>(this, riid, object);
}
ULONG ListDropTarget::AddRef() { return ULONG(++refCount); }
ULONG ListDropTarget::Release() { return ULONG(--refCount); }

HRESULT ListDropTarget::DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  HRESULT result = E_INVALIDARG;
  DWORD wanted = effect ? *effect & allowedEffects : 0;
  accepted = 0;
  if (data && wanted) {
    FORMATETC f = privateFormat(format);
    result = data->QueryGetData(&f);
  }
  if (result == S_OK) {
    accepted = 1;
    edgeZone = 0;
    enterKeys = keys;
    if (targetRect && !pointInDropRect(dropRect(*targetRect), point.x, point.y)) {
      wanted = DROPEFFECT_NONE;
    } else {
      const int bands = targetRect ? bandBits(dropRect(*targetRect), edgeBand, point.x, point.y) : 0;
      if (bands != edgeZone) {
        edgeZone = bands;
        zoneTick = GetTickCount();
      }
      wanted = chooseEffect(keys, wanted, bands);
    }
    if (notify) notify(point.x, point.y, DROP_ENTER);
  } else {
    wanted = DROPEFFECT_NONE;
  }
  if (effect) *effect = wanted;
  return result;
}

HRESULT ListDropTarget::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  DWORD wanted = effect ? *effect & allowedEffects : 0;
  if (!accepted) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  int due = 0;
  if (targetRect && !pointInDropRect(dropRect(*targetRect), point.x, point.y)) {
    if (effect) *effect = DROPEFFECT_NONE;
    if (notify) notify(point.x, point.y, DROP_OVER);
    return S_OK;
  }
  const int bands = targetRect ? bandBits(dropRect(*targetRect), edgeBand, point.x, point.y) : 0;
  const DWORD now = GetTickCount();
  if (bands != edgeZone) {
    edgeZone = bands;
    zoneTick = now;
  } else if (bands != 0 && now - zoneTick >= scrollInterval) {
    due = bands;
    zoneTick = now;
  }
  wanted = chooseEffect(keys, wanted, bands);
  if (effect) *effect = wanted;
  if (notify) notify(point.x, point.y, due | DROP_OVER);
  return S_OK;
}

HRESULT ListDropTarget::DragLeave() {
  if (accepted && notify) notify(0, 0, DROP_LEAVE);
  accepted = 0;
  return S_OK;
}

HRESULT ListDropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  HRESULT result = DV_E_FORMATETC;
  const DWORD wanted = effect ? *effect & allowedEffects : 0;
  if (data && wanted && accepted) {
    FORMATETC f = privateFormat(format);
    STGMEDIUM medium{};
    result = data->GetData(&f, &medium);  // holds nothing; not released
  }
  if (effect) *effect = result == S_OK ? wanted : DROPEFFECT_NONE;
  if (accepted && notify) notify(point.x, point.y, DROP_DROP);
  accepted = 0;
  return result;
}

// ---- the list window's side

int dropTargetRegistered() { return drag.registered; }
int dropMarkRow() { return markedRow; }

void listDragNotify(int x, int y, int code) {
  HWND list = windowState.list;
  const int count = entryCount();
  if (code & 0x0F) {
    // A scroll step in the top or bottom band, repeated while Shift is held.
    do {
      const int perPage = ListView_GetCountPerPage(list);
      const int top = ListView_GetTopIndex(list);
      if (code & BAND_TOP) {
        if (top > 0) ListView_EnsureVisible(list, top - 1, FALSE);
      } else if (code & BAND_BOTTOM) {
        if (top + perPage < count) ListView_EnsureVisible(list, top + perPage, FALSE);
      }
      ListView_RedrawItems(list, ListView_GetTopIndex(list), ListView_GetTopIndex(list) + perPage);
      UpdateWindow(list);
      MSG message;
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    } while (GetAsyncKeyState(VK_SHIFT) & 0x8000);
    return;
  }
  switch (code) {
    case DROP_ENTER:
      drag.lastTop = drag.lastDropRow = -1;
      drag.dropRow = -1;
      if (!drag.placeholder && insertRow(count, 0)) drag.placeholder = 1;
      return;
    case DROP_OVER: {
      POINT at{x, y};
      ScreenToClient(list, &at);
      const int top = ListView_GetTopIndex(list);
      const int perPage = ListView_GetCountPerPage(list);
      for (int i = perPage; i >= 0; --i) {
        const int r = top + i;
        if (r > count) continue;  // row count is the placeholder
        RECT rect;
        if (!ListView_GetItemRect(list, r, &rect, LVIR_BOUNDS)) continue;
        if (at.y > rect.top) {
          ListView_SetItemState(list, r, LVIS_DROPHILITED, LVIS_DROPHILITED);
          drag.dropRow = r;
          for (int above = top; above < r; ++above) ListView_SetItemState(list, above, 0, LVIS_DROPHILITED);
          break;
        }
        ListView_SetItemState(list, r, 0, LVIS_DROPHILITED);
      }
      if (top != drag.lastTop || drag.dropRow != drag.lastDropRow) {
        drag.lastTop = top;
        drag.lastDropRow = drag.dropRow;
        markDropRow(drag.dropRow);
        ListView_RedrawItems(list, top, top + perPage);
      }
      return;
    }
    case DROP_LEAVE:
    case DROP_DROP:
      markDropRow(-1);
      removePlaceholder();
      return;
  }
}

void startDragDrop(HWND window) {
  drag = DragState{};
  drag.oleStarted = lateOleInitialize() == S_OK;
  char name[32];
  std::snprintf(name, sizeof name, "Korvane_%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
  const UINT format = RegisterClipboardFormatW(widen(name).c_str());
  listDataObject.format = static_cast<WORD>(format);
  listDropTarget.format = static_cast<WORD>(format);
  listDropTarget.allowedEffects = DROPEFFECT_MOVE;
  listDropTarget.edgeBand = 4;
  listDropTarget.notify = listDragNotify;
  drag.registered = format != 0 && lateRegisterDragDrop(window, &listDropTarget) == S_OK;
}

void stopDragDrop(HWND window) {
  if (drag.registered) lateRevokeDragDrop(window);
  drag.registered = 0;
  if (drag.oleStarted) lateOleUninitialize();
  drag.oleStarted = 0;
}

void beginListDrag(HWND window, const NMLISTVIEW&) {
  HWND list = windowState.list;
  if (!drag.registered || runActive()) return;
  // The rows' area in screen coordinates: from the first visible row's top edge (the header
  // stays outside) to the bottom, both moved up by 2 pixels.
  RECT area, first;
  GetClientRect(list, &area);
  if (ListView_GetItemRect(list, ListView_GetTopIndex(list), &first, LVIR_BOUNDS)) area.top = first.top;
  MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&area), 2);
  area.top -= 2;
  area.bottom -= 2;
  drag.targetRect = area;
  listDropTarget.targetRect = &drag.targetRect;
  listDropSource.startButtons = -1;
  // No cell tip while the rows are carried, nor after the drop until the pointer moves on.
  holdCellTips(1);
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT result = lateDoDragDrop(&listDataObject, &listDropSource, DROPEFFECT_MOVE, &effect);
  listDropTarget.targetRect = nullptr;
  holdCellTips(0);
  markDropRow(-1);
  removePlaceholder();
  if (drag.dropRow >= 0) ListView_SetItemState(list, drag.dropRow, 0, LVIS_DROPHILITED);
  if (result == DRAGDROP_S_DROP && (effect & DROPEFFECT_MOVE) && drag.dropRow >= 0) {
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_MOVE_TO_DROP, 0), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_MOVE_TO_DROP, 0), 1);
  }
}

void moveToDropRow(HWND, int below) {
  if (drag.dropRow < 0 || runActive()) return;
  const DropMoveRows rows{nullptr, rowSelected, rowMove};
  dropMovePass(rows, entryCount(), drag.dropRow, below);
}
