// The list view's orderings without a window: the row moves, the sort keys and the entry
// comparison, and the fit of a stored rectangle onto the desktop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/list_order.h"

namespace {

// Applies the moves to the rows 1..n and returns the new order.
std::vector<int> orderAfter(const std::vector<bool>& selected, RowMoveKind kind) {
  std::vector<int> rows;
  for (size_t i = 0; i < selected.size(); ++i) rows.push_back(int(i) + 1);
  for (const RowMove& move : planRowMoves(selected, kind)) {
    const int row = rows[size_t(move.from)];
    rows.erase(rows.begin() + move.from);
    rows.insert(rows.begin() + move.to, row);
  }
  return rows;
}

UriEntry entry(const char* uri, int result) {
  UriEntry e{};
  std::strcpy(e.uri, uri);
  e.result = result;
  return e;
}

}  // namespace

TEST(ListOrder, MovesOfTheSelectedRows) {
  const struct {
    std::vector<bool> selected;
    RowMoveKind kind;
    std::vector<int> order;
  } cases[] = {
      {{1, 1, 0, 0, 0}, MOVE_UP, {1, 2, 3, 4, 5}},  // a block at the top stays
      {{1, 1, 0, 0, 0}, MOVE_DOWN, {3, 1, 2, 4, 5}},
      {{0, 1, 0, 1, 0}, MOVE_UP, {2, 1, 4, 3, 5}},
      {{0, 1, 0, 1, 0}, MOVE_BOTTOM, {1, 3, 5, 2, 4}},  // Shift+Down
      {{0, 1, 0, 1, 0}, MOVE_TOP, {2, 4, 1, 3, 5}},
      {{0, 0, 0, 1, 1}, MOVE_DOWN, {1, 2, 3, 4, 5}},  // a block at the bottom stays
      {{1, 0, 1, 0, 1}, MOVE_DOWN, {2, 1, 4, 3, 5}},  // the last one cannot go further
      {{1, 1, 1}, MOVE_BOTTOM, {1, 2, 3}},
      {{}, MOVE_UP, {}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (bool s : c.selected) name += s ? '1' : '0';
    EXPECT_EQ(orderAfter(c.selected, c.kind), c.order) << name << " kind " << c.kind;
  }
}

TEST(ListOrder, SortKeysAndComparison) {
  int keys[4] = {1, 2, 3, 4};
  clickSortColumn(keys, 0);
  EXPECT_EQ(std::vector<int>(keys, keys + 4), (std::vector<int>{-1, 2, 3, 4}));
  clickSortColumn(keys, 0);
  EXPECT_EQ(std::vector<int>(keys, keys + 4), (std::vector<int>{1, 2, 3, 4}));
  clickSortColumn(keys, 3);
  EXPECT_EQ(std::vector<int>(keys, keys + 4), (std::vector<int>{-4, 1, 2, 3}));
  clickSortColumn(keys, 2);
  EXPECT_EQ(std::vector<int>(keys, keys + 4), (std::vector<int>{-3, -4, 1, 2}));

  const int byUri[4] = {1, 2, 3, 4};
  const int byResultDown[4] = {-4, 1, 2, 3};
  EXPECT_EQ(compareEntries(entry("http://h/A", 0), entry("http://h/a", 2), byUri) < 0, true)
      << "same text without regard to case, then the result decides";
  EXPECT_LT(compareEntries(entry("http://h/a", 0), entry("http://h/B", 0), byUri), 0);
  EXPECT_GT(compareEntries(entry("http://h/a", 2), entry("http://h/b", 8), byResultDown), 0);
  EXPECT_LT(compareEntries(entry("http://h/a", 2), entry("http://h/b", 2), byResultDown), 0);
  EXPECT_EQ(compareEntries(entry("http://h/a", 2), entry("http://h/A", 2), byUri), 0);
}

TEST(ListOrder, RectangleFitsOntoTheDesktop) {
  const struct {
    ScreenRect in, out;
  } cases[] = {
      {{10, 20, 510, 320}, {10, 20, 510, 320}},         // already on the desktop
      {{-50, -10, 450, 290}, {0, 0, 500, 300}},         // shifted right and down
      {{900, 700, 1400, 1000}, {524, 468, 1024, 768}},  // shifted left and up
      {{-100, 0, 1300, 900}, {0, 0, 1024, 768}},        // larger than the desktop: cut
  };
  for (const auto& c : cases) {
    const ScreenRect r = fitOntoDesktop(c.in, 1024, 768);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
              (std::vector<int>{c.out.left, c.out.top, c.out.right, c.out.bottom}))
        << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom;
  }
}
