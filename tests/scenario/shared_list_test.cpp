// The list shared by the worker and the window during a run: the window toggles ignore
// marks, edits entries and paints rows through the list's entry calls while the worker takes entries up,
// writes progress and settles them. Built with ThreadSanitizer this shows that every entry
// access of both threads is ordered by the list's guard.
#include <atomic>
#include <string>
#include <thread>

#include "fetch_scenario.h"
#include "urilist/fetch_result.h"
#include "urilist/run_state.h"
#include "urilist/uri_list.h"

namespace {

using SharedListScenario = FetchScenario;

TEST_F(SharedListScenario, WindowTogglesIgnoreAndPaintsRowsDuringARun) {
  constexpr int kEntries = 12;
  server.setRepeatScript(ServerScript().expectRequest().sendInPieces(okResponse(std::string(32768, 'b')), 4096, 1));
  for (int i = 0; i < kEntries; ++i) addEntry(url("/f" + std::to_string(i) + ".bin"));

  std::atomic<bool> done{false};
  std::atomic<int> togglesDuringRun{0}, badRows{0};
  std::thread window([&] {
    while (!done) {
      for (int i = 0; i < kEntries; ++i) {
        // Every third entry is marked and unmarked again, as a user clicking twice.
        if (i % 3 == 0 && toggleEntryIgnored(uriList, i) && toggleEntryIgnored(uriList, i) && runState.idle == 0)
          ++togglesDuringRun;
        UriEntry row;
        // Every third entry after those is edited in the save dialog: copied, its result
        // cleared for the next Start, and written back whole.
        if (i % 3 == 1 && readEntryCopy(uriList, i, row)) {
          row.result = None;
          if (!writeEntryCopy(uriList, i, row)) ++badRows;
        }
        if (!readEntryCopy(uriList, i, row)) {
          ++badRows;
          continue;
        }
        if (row.uri != url("/f" + std::to_string(i) + ".bin") || row.result < -101 || row.result > Ignored) ++badRows;
      }
      std::this_thread::yield();
    }
  });
  runFetch();
  done = true;
  window.join();

  EXPECT_GT(togglesDuringRun.load(), 0);
  EXPECT_EQ(badRows.load(), 0);
  for (int i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    const int32_t r = result(i);
    // A toggled entry may have been passed over while marked, or marked again after it was
    // settled; an edited one may have been cleared after it was settled; the others are all
    // fetched.
    if (i % 3 == 0)
      EXPECT_TRUE(r == Done || r == None || r == Ignored) << r;
    else if (i % 3 == 1)
      EXPECT_TRUE(r == Done || r == None) << r;
    else
      EXPECT_EQ(r, Done);
  }
}

}  // namespace
