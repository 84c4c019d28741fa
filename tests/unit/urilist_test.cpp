// The URI list store: growth, pins, inserts and removes, failures that must leave the list
// as it was, release with pins outstanding, and the result texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "platform/clock.h"
#include "platform/memblock.h"
#include "text/text.h"
#include "urilist/fetch_result.h"
#include "urilist/uri_list.h"

namespace {

UriEntry makeEntry(int id) {
  UriEntry e{};
  formatText(e.uri, sizeof e.uri, "http://host/%d", id);
  e.result = id;
  return e;
}

class UriListTest : public testing::Test {
 protected:
  void TearDown() override {
    memFailNext(0);
    resetUriList(list);
  }

  void fill(int n, int firstId = 0) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(appendOne(list, makeEntry(firstId + i)), 1);
  }

  // The ids (the result field) of all entries, in order.
  std::vector<int> ids() {
    std::vector<int> out;
    if (list.count == 0) return out;
    UriEntry* e = lock(list);
    EXPECT_NE(e, nullptr);
    if (!e) return out;
    for (int i = 0; i < list.count; ++i) out.push_back(e[i].result);
    unlock(list);
    return out;
  }

  static std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
  }

  UriList list;
};

TEST_F(UriListTest, LockOnAListThatNeverHadAnEntryIsNull) {
  EXPECT_EQ(lock(list), nullptr);
  unlock(list);  // harmless without a block
  EXPECT_EQ(list.lockCount, 0);
}

TEST_F(UriListTest, GrowsInWholeSteps) {
  struct Case {
    int before;
    int added;
    int capacity;
  } cases[] = {
      {0, 1, 100}, {99, 1, 100}, {100, 1, 200}, {100, 150, 300}, {0, 250, 300}, {50, 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " + " << c.added);
    resetUriList(list);
    fill(c.before);
    std::vector<UriEntry> more;
    for (int i = 0; i < c.added; ++i) more.push_back(makeEntry(c.before + i));
    ASSERT_EQ(append(list, more.data(), c.added, 1), 1);
    EXPECT_EQ(list.count, c.before + c.added);
    EXPECT_EQ(list.capacity, c.capacity);
    EXPECT_EQ(list.blockBytes, uint32_t(c.capacity) * 2356u);
    EXPECT_EQ(ids(), range(0, c.before + c.added));
  }
}

TEST_F(UriListTest, AppendWithoutSourceOnlyReserves) {
  ASSERT_EQ(append(list, nullptr, 120, 1), 1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.capacity, 200);
  EXPECT_EQ(append(list, nullptr, -1, 1), 0);
}

TEST_F(UriListTest, AppendUnderAPinSucceedsOnlyWhileThereIsRoom) {
  fill(99);
  UriEntry* pinned = lock(list);
  ASSERT_NE(pinned, nullptr);
  EXPECT_EQ(appendOne(list, makeEntry(99)), 1);  // the last free place
  const MemHandle block = list.block;
  EXPECT_EQ(appendOne(list, makeEntry(100)), 0);  // would need growth: fails at once
  EXPECT_EQ(list.count, 100);
  EXPECT_EQ(list.capacity, 100);
  EXPECT_EQ(list.block, block);
  EXPECT_EQ(list.entries, pinned);
  EXPECT_EQ(list.reallocating, 0u);
  unlock(list);
  EXPECT_EQ(ids(), range(0, 100));
  EXPECT_EQ(appendOne(list, makeEntry(100)), 1);
  EXPECT_EQ(list.capacity, 200);
}

// Waits up to ms for done() to hold; false when it never did.
template <typename Done>
bool waitFor(Done done, uint64_t ms = 10000) {
  const uint64_t start = tickMs();
  while (!done()) {
    if (tickMs() - start >= ms) return false;
    std::this_thread::yield();
  }
  return true;
}

// A pin held on another thread and handed over to a waiting operation: the holder gives it
// up only once the operation waits for it, and ends at once when its own pin failed, so a
// fault fails the test instead of hanging it.
class PinHandOff {
 public:
  explicit PinHandOff(UriList& list)
      : list_(list), holder_([this] {
          const bool pinnedOk = lock(list_) != nullptr;
          pinned_ = pinnedOk ? 1 : -1;
          if (!pinnedOk) return;
          sawWaiter_ = waitFor([this] { return list_.pinWaiters.load() > 0; });
          unlock(list_);  // needs the guard that a waiting append gives up between its looks
        }) {}
  ~PinHandOff() {
    if (holder_.joinable()) holder_.join();
  }
  // Whether the holder took its pin (waits for it to try).
  bool pinned() {
    waitFor([this] { return pinned_ != 0; });
    return pinned_ == 1;
  }
  // Whether the holder saw the operation waiting before it let go (after the operation).
  bool handedToAWaiter() {
    holder_.join();
    return sawWaiter_;
  }

 private:
  UriList& list_;
  std::atomic<int> pinned_{0};
  std::atomic<bool> sawWaiter_{false};
  std::thread holder_;
};

TEST_F(UriListTest, AppendWithoutNoWaitWaitsForAPinOfAnotherThread) {
  fill(100);
  PinHandOff holder(list);
  ASSERT_TRUE(holder.pinned());
  const UriEntry e = makeEntry(100);
  EXPECT_EQ(append(list, &e, 1, 0), 1);
  EXPECT_TRUE(holder.handedToAWaiter());
  EXPECT_EQ(list.capacity, 200);
  EXPECT_EQ(ids(), range(0, 101));
}

TEST_F(UriListTest, InsertAtBothEndsAndTheMiddle) {
  struct Case {
    int size;  // entries before the insert (100 = a full list)
    int index;
  } cases[] = {{5, 0}, {5, 2}, {5, 5}, {100, 0}, {100, 50}, {100, 100}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " index " << c.index);
    resetUriList(list);
    fill(c.size);
    ASSERT_EQ(insertAt(list, makeEntry(-7), c.index, 1), 1);
    std::vector<int> expected = range(0, c.size);
    expected.insert(expected.begin() + c.index, -7);
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(list.capacity, c.size < 100 ? 100 : 200);
  }
}

TEST_F(UriListTest, InsertOutsideTheListFails) {
  fill(3);
  EXPECT_EQ(insertAt(list, makeEntry(9), 4, 1), 0);
  EXPECT_EQ(insertAt(list, makeEntry(9), -1, 1), 0);
  EXPECT_EQ(ids(), range(0, 3));
}

TEST_F(UriListTest, InsertOfAnEntryInsideTheListItself) {
  fill(100);
  UriEntry* e = lock(list);
  ASSERT_NE(e, nullptr);
  const UriEntry third = e[3];
  unlock(list);
  // The source lives in the block that grows and moves; the copy must still be right.
  ASSERT_EQ(insertAt(list, third, 0, 1), 1);
  std::vector<int> expected = range(0, 100);
  expected.insert(expected.begin(), 3);
  EXPECT_EQ(ids(), expected);
}

TEST_F(UriListTest, RemoveAtBothEndsAndTheMiddle) {
  for (int index : {0, 2, 4}) {
    SCOPED_TRACE(index);
    resetUriList(list);
    fill(5);
    UriEntry out{};
    ASSERT_EQ(removeAt(list, index, &out), 1);
    EXPECT_EQ(out.result, index);
    EXPECT_STREQ(out.uri, makeEntry(index).uri);
    std::vector<int> expected = range(0, 5);
    expected.erase(expected.begin() + index);
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(list.capacity, 100);
  }
}

TEST_F(UriListTest, RemoveOutsideTheListCopiesNothing) {
  fill(2);
  UriEntry out = makeEntry(42);
  EXPECT_EQ(removeAt(list, 2, &out), 0);
  EXPECT_EQ(removeAt(list, -1, &out), 0);
  EXPECT_EQ(out.result, 42);
  EXPECT_EQ(ids(), range(0, 2));
  EXPECT_EQ(removeAt(list, 0, nullptr), 1);
  EXPECT_EQ(ids(), std::vector<int>{1});
}

TEST_F(UriListTest, MoveOnAFullListNeverGrows) {
  fill(100);
  ASSERT_EQ(removeAt(list, 10, &scratchEntry), 1);
  ASSERT_EQ(insertAt(list, scratchEntry, 90, 1), 1);
  EXPECT_EQ(list.count, 100);
  EXPECT_EQ(list.capacity, 100);
  std::vector<int> expected = range(0, 100);
  expected.erase(expected.begin() + 10);
  expected.insert(expected.begin() + 90, 10);
  EXPECT_EQ(ids(), expected);
}

TEST_F(UriListTest, TheLastUnlockClearsEntries) {
  fill(1);
  UriEntry* first = lock(list);
  UriEntry* second = lock(list);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(list.lockCount, 2);
  unlock(list);
  EXPECT_EQ(list.entries, first);
  unlock(list);
  EXPECT_EQ(list.entries, nullptr);
  EXPECT_EQ(list.lockCount, 0);
  unlock(list);  // one too many is ignored
  EXPECT_EQ(list.lockCount, 0);
}

TEST_F(UriListTest, FailedGrowthLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    int before;
    int failures;  // allocations and resizes that fail
    bool insert;
  } cases[] = {
      {"first block", 0, 1, false},
      {"resize and the fallback copy", 100, 2, false},
      {"insert on a full list", 100, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetUriList(list);
    fill(c.before);
    const MemHandle block = list.block;
    const int32_t capacity = list.capacity;
    const uint32_t bytes = list.blockBytes;
    memFailNext(c.failures);
    const int ok = c.insert ? insertAt(list, makeEntry(-1), 0, 1) : appendOne(list, makeEntry(-1));
    memFailNext(0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(list.block, block);
    EXPECT_EQ(list.capacity, capacity);
    EXPECT_EQ(list.blockBytes, bytes);
    EXPECT_EQ(list.reallocating, 0u);
    EXPECT_EQ(ids(), range(0, c.before));
  }
}

TEST_F(UriListTest, AFailedResizeFallsBackToACopy) {
  fill(100);
  memFailNext(1);  // only the resize fails
  ASSERT_EQ(appendOne(list, makeEntry(100)), 1);
  EXPECT_EQ(list.capacity, 200);
  EXPECT_EQ(ids(), range(0, 101));
}

TEST_F(UriListTest, ReserveGrowsOnceToTheCountGiven) {
  ASSERT_EQ(reserveEntries(list, 250, scratchEntry), 1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.capacity, 250);
  EXPECT_EQ(list.growStep, 100u);
  const MemHandle block = list.block;
  fill(250);
  EXPECT_EQ(list.block, block);
  EXPECT_EQ(list.capacity, 250);
  EXPECT_EQ(reserveEntries(list, 0, scratchEntry), 1);
  // On a list that is not empty the entries stay.
  ASSERT_EQ(reserveEntries(list, 10, scratchEntry), 1);
  EXPECT_EQ(list.capacity, 260);
  EXPECT_EQ(ids(), range(0, 250));
}

TEST_F(UriListTest, ReleaseWithAPinOutstandingFailsAndFreesNothing) {
  fill(3);
  ASSERT_NE(lock(list), nullptr);
  EXPECT_EQ(releaseWithin(list, 100), 0);
  EXPECT_NE(list.block, nullptr);
  EXPECT_EQ(list.count, 3);
  unlock(list);
  EXPECT_EQ(release(list), 1);
  EXPECT_EQ(list.block, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.capacity, 0);
  EXPECT_EQ(list.blockBytes, 0u);
  EXPECT_EQ(list.guardReady, 0u);
  EXPECT_EQ(lock(list), nullptr);
  fill(1);  // usable again afterwards
  EXPECT_EQ(ids(), range(0, 1));
}

TEST_F(UriListTest, ReleaseWaitsForAPinThatGoes) {
  fill(3);
  PinHandOff holder(list);
  ASSERT_TRUE(holder.pinned());
  EXPECT_EQ(release(list), 1);
  EXPECT_TRUE(holder.handedToAWaiter());
  EXPECT_EQ(list.block, nullptr);
}

TEST_F(UriListTest, AWorkerPinningWhileEntriesAreAppended) {
  fill(1);
  std::atomic<int> done{0};
  std::atomic<long> reads{0};
  std::thread worker([&] {
    while (!done) {
      const UriEntry* e = lock(list);
      if (e) {
        reads += e[0].uri[0] != 0;  // the block may not move while it is pinned
        unlock(list);
      }
    }
  });
  // Full and pinned: the append fails and is tried again, for at most ten seconds in all.
  const uint64_t deadline = tickMs() + 10000;
  int id = 1;
  for (; id < 1000 && tickMs() < deadline; ++id) {
    const UriEntry e = makeEntry(id);
    while (!appendOne(list, e) && tickMs() < deadline) std::this_thread::yield();
  }
  done = 1;
  worker.join();
  ASSERT_EQ(id, 1000) << "the appends did not get past the worker's pins within ten seconds";
  EXPECT_EQ(ids(), range(0, 1000));
  EXPECT_EQ(list.capacity, 1000);
}

TEST(ResultText, OfEveryKindOfResult) {
  struct Case {
    int32_t result;
    int32_t status;
    const char* text;
  } cases[] = {
      {None, 0, ""},
      {Suspended, 0, "中断"},
      {Done, 0, "完了"},
      {NotModified, 0, "未更新"},
      {NotResumable, 0, "中断不可"},
      {UnknownServer, 0, "サーバー不明"},
      {ConnectFailed, 0, "接続失敗"},
      {SameLocation, 0, "同一ロケーション"},
      {Refused, 404, "否定応答(404)"},
      {Refused, 5, "否定応答(  5)"},
      {SaveFailed, 0, "保存失敗"},
      {ChunkError, 0, "チャンクデコード失敗"},
      {OtherError, 0, "エラー"},
      {Timeout, 0, "タイムアウト"},
      {Cancelled, 0, "中止"},
      {Ignored, 0, "無視"},
      {progressResult(0), 0, "  0%"},
      {progressResult(42), 0, " 42%"},
      {progressResult(100), 0, "100%"},
      {INT32_MIN, 0, "2147483647%"},
      {15, 0, "?"},
      {INT32_MAX, 0, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    char out[32];
    resultText(c.result, c.status, out, sizeof out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(ResultText, IsCutToTheBufferGiven) {
  char out[4];
  resultText(Refused, 404, out, sizeof out);
  EXPECT_LT(strlen(out), sizeof out);
}

}  // namespace
