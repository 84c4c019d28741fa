// The worker's texts in the real window: they are posted and shown at most every 100 ms, the
// latest one winning, and an entry's last URI and status texts are what the window shows when
// the entry has ended, whether they came in a burst, spaced inside the interval, or from a
// refusal.
#include "gui_fixture.h"

#include <mutex>
#include <string>
#include <vector>

#include "front/front.h"
#include "support/http_test_server.h"
#include "ui/main_window.h"
#include "ui/window_state.h"
#include "ui/resource_ids.h"
#include "ui/window_front.h"
#include "ui/window_text.h"

namespace {

// What the core last gave the window, and what the window showed when each entry ended.
struct Shown {
  std::string uri, status;  // given by the core (as the window would have to show them)
  std::string uriShown, statusShown;
};
std::mutex textLock;
std::string lastUri, lastStatus;
std::vector<Shown> settled;

void recordStatus(const char* text) {
  {
    std::lock_guard<std::mutex> hold(textLock);
    lastStatus = text;
  }
  kWindowFrontEnd.setStatus(text);
}

void recordUri(const char* text) {
  {
    std::lock_guard<std::mutex> hold(textLock);
    lastUri = text;
  }
  kWindowFrontEnd.setUriField(text);
}

// On the worker, at an entry's end: waits (up to 2 s, this test's worker may) until the window
// shows the entry's last texts, and keeps what it showed.
void recordSettled(int index) {
  kWindowFrontEnd.rowSettled(index);
  Shown shown;
  {
    std::lock_guard<std::mutex> hold(textLock);
    shown.uri = lastUri;
    shown.status = lastStatus;
  }
  for (int i = 0; i < 200; ++i) {
    shown.uriShown = itemText(windowState.window, IDC_URI_FIELD);
    shown.statusShown = itemText(windowState.window, IDC_STATUS_FIELD);
    if (shown.uriShown == shown.uri && shown.statusShown == shown.status) break;
    Sleep(10);
  }
  std::lock_guard<std::mutex> hold(textLock);
  settled.push_back(shown);
}

const FrontEnd kRecordingFront = [] {
  FrontEnd table = kWindowFrontEnd;
  table.messageBox = [](const char*, const char*, unsigned) { return int(BUTTON_NO); };
  table.setStatus = recordStatus;
  table.setUriField = recordUri;
  table.rowSettled = recordSettled;
  return table;
}();

}  // namespace

TEST_F(GuiTest, LastTextsOfEveryEntryAreShown) {
  HttpTestServer server;
  ASSERT_EQ(server.start(), 1);
  const std::string burst(300000, 'b');
  ServerScript many;  // a burst of blocks: many texts within one interval
  many.expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 300000"}));
  many.sendInPieces(burst, 1000, 0);
  server.addConnection(many);
  ServerScript spaced;  // texts 30 ms apart: the last one comes inside an interval
  spaced.expectRequest().send(responseHead("HTTP/1.1 200 OK", {"Content-Length: 500"}));
  spaced.sendInPieces(std::string(500, 's'), 100, 30);
  server.addConnection(spaced);
  server.addConnection(ServerScript().respond(responseWithBody("HTTP/1.1 404 Not Found", {}, "gone")));
  const std::vector<std::string> uris = {server.url("/many.bin"), server.url("/spaced.bin"), server.url("/gone.bin")};
  settled.clear();
  lastUri.clear();
  lastStatus.clear();

  // /nosync: every entry settles on the worker as it leaves it, while its texts are the last
  // ones given (a finished file would settle later, in the finisher, after the next entry's).
  window =
      createMainWindow(GetModuleHandleW(nullptr),
                       ("/f:" + writeList("list.lst", uris) + " /nosync /i:" + settingsFile).c_str(), &kRecordingFront);
  ASSERT_TRUE(window && IsWindow(window));
  ShowWindow(window, SW_SHOWNORMAL);
  command(IDC_START);
  ASSERT_TRUE(pumpUntil([&] { return buttonEnabled(IDC_START); }));

  std::lock_guard<std::mutex> hold(textLock);
  ASSERT_EQ(settled.size(), uris.size());
  for (size_t i = 0; i < uris.size(); ++i) {
    SCOPED_TRACE(uris[i]);
    EXPECT_EQ(settled[i].uri, uris[i]);
    EXPECT_EQ(settled[i].uriShown, settled[i].uri);
    EXPECT_FALSE(settled[i].status.empty());
    EXPECT_EQ(settled[i].statusShown, settled[i].status);
  }
  // After the run the window holds the last texts the run gave.
  EXPECT_EQ(controlText(IDC_URI_FIELD), lastUri);
  EXPECT_EQ(controlText(IDC_STATUS_FIELD), lastStatus);
}
