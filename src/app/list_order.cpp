// The list view's orderings as plain functions: the window applies them to its rows and the
// UriList, the tests check them in both builds.
#include "app/list_order.h"

#include "text/text.h"

std::vector<RowMove> planRowMoves(const std::vector<bool>& selectedRows, RowMoveKind kind) {
  std::vector<bool> selected = selectedRows;  // follows the rows as they move
  std::vector<RowMove> moves;
  const int count = static_cast<int>(selected.size());
  auto move = [&](int from, int to) {
    moves.push_back({from, to});
    const bool flag = selected[size_t(from)];
    selected.erase(selected.begin() + from);
    selected.insert(selected.begin() + to, flag);
  };
  if (kind == MOVE_UP || kind == MOVE_TOP) {
    int next = 0;
    for (int i = 0; i < count; ++i) {
      if (!selected[size_t(i)]) continue;
      move(i, kind == MOVE_TOP ? next++ : (i > 0 && !selected[size_t(i - 1)] ? i - 1 : i));
    }
  } else {
    int next = count - 1;
    for (int i = count - 1; i >= 0; --i) {
      if (!selected[size_t(i)]) continue;
      move(i, kind == MOVE_BOTTOM ? next-- : (i < count - 1 && !selected[size_t(i + 1)] ? i + 1 : i));
    }
  }
  return moves;
}

void clickSortColumn(int keys[4], int column) {
  for (int k = 0; k < 4; ++k) {
    if ((keys[k] < 0 ? -keys[k] : keys[k]) != column + 1) continue;
    const int key = -keys[k];
    for (int j = k; j > 0; --j) keys[j] = keys[j - 1];
    keys[0] = key;
    return;
  }
}

int compareEntries(const UriEntry& a, const UriEntry& b, const int keys[4]) {
  for (int k = 0; k < 4; ++k) {
    const int key = keys[k];
    int order = 0;
    switch ((key < 0 ? -key : key) - 1) {
      case 0:
        order = compareNoCase(a.uri, b.uri);
        break;
      case 1:
        order = compareNoCase(a.referer, b.referer);
        break;
      case 2:
        order = compareNoCase(a.saveFolder, b.saveFolder);
        break;
      case 3:
        order = a.result < b.result ? -1 : a.result > b.result ? 1 : 0;
        break;
    }
    if (order) return key < 0 ? -order : order;
  }
  return 0;
}

namespace {
// One axis of the fit: a span starting below 0 moves to 0, then one ending past the limit
// moves back to end there, its start not going below 0 (a span longer than the limit is cut).
void fitSpan(int& low, int& high, int limit) {
  if (low < 0) {
    high -= low;
    low = 0;
  }
  if (high > limit) {
    const int shift = high - limit;
    low = low - shift < 0 ? 0 : low - shift;
    high = limit;
  }
}
}  // namespace

ScreenRect fitOntoDesktop(ScreenRect r, int desktopRight, int desktopBottom) {
  fitSpan(r.left, r.right, desktopRight);
  fitSpan(r.top, r.bottom, desktopBottom);
  return r;
}
