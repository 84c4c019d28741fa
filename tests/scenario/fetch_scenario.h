// The fixture of the fetch scenarios: a fresh folder as the current folder, the process-wide
// state reset, a recording front end, the scriptable servers, and a run of the real worker.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "support/http_test_server.h"

// What the worker told the front end, in order: "uri:<text>", "begun:<i>", "progress:<i>",
// "settled:<i>", "renamed:<i>", "file:<i>:<full path>", "timeout", "raise", "box:<text>", "ended".
struct FrontRecord {
  std::vector<std::string> events;
  std::vector<std::string> statusLines;
  std::vector<unsigned> boxTimeouts;  // the timeout of each timed box
  std::vector<unsigned> boxStyles;    // the style of each box, in order
  int answer = 6;                     // the button every box returns (BUTTON_YES)
  std::function<void(int)> onBegun;   // called on the worker thread when entry i is taken up
};

class FetchScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Appends an entry to the list.
  void addEntry(const std::string& uri, const std::string& referer = "", const std::string& saveFolder = "");
  void setModifiedSince(int index, const FileTime& time);
  void setResult(int index, int32_t result);
  // Runs the worker over the list until it has ended (stopped after 120 s at the latest).
  void runFetch();
  // The same in two halves, for tests that act while the run goes on.
  void startRun();
  void finishRun();
  // Waits until an event (or a status line) beginning with prefix has been recorded.
  bool waitForEvent(const std::string& prefix, int timeoutMs = 10000) const;
  bool waitForStatus(const std::string& prefix, int timeoutMs = 10000) const;
  // Milliseconds from the call to the end of the run.
  uint64_t msUntilEnded() const;

  int32_t result(int index) const;
  int32_t httpStatus(int index) const;
  std::string entryUri(int index) const;

  // The texts of the log file of the run ("" when none was written).
  std::string logText() const;
  bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
  size_t logCount(const std::string& text) const;
  std::vector<std::string> events() const;

  // The settings file of the run (fetchOptions.settingsFile), written whole.
  void writeSettings(const std::string& text) { writeFile(settingsFile, text); }
  // A second server on 127.0.0.2, started on first use.
  HttpTestServer& otherServer();
  // A port on 127.0.0.1 whose listener never accepts and whose queue is full, so that a
  // connect to it stays pending.
  uint16_t stalledListenerPort();

  // Files named in the program's code page (code page 932 in the Windows build), relative
  // to the test's folder, through the platform's file layer.
  static std::string readNamed(const std::string& name);
  static void writeNamed(const std::string& name, const std::string& bytes);
  static bool existsNamed(const std::string& name);

  static std::string readFile(const std::filesystem::path& path);
  static void writeFile(const std::filesystem::path& path, const std::string& bytes);
  static bool exists(const std::filesystem::path& path) { return std::filesystem::exists(path); }
  static FileTime fileTimeOf(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                             uint16_t second);
  // The last-write time of a file; 0 when it cannot be read.
  static uint64_t fileTimeOfFile(const std::filesystem::path& path);

  std::string url(const std::string& path) const { return server.url(path); }

  // The record the worker keeps beside a partial download of uri: the entity tag ("" none,
  // '!' first when marked), the server's date as "YYYY-MM-DD hh:mm:ss" ("" none) and the full
  // length (-1 none).
  static std::string partialRecord(const std::string& uri, const std::string& tag = "",
                                   const std::string& modified = "", int64_t length = -1);
  // The "ETag" value of a record text ("" when it has none, "<none>" when it is no record).
  static std::string recordTag(const std::string& text);

  HttpTestServer server;
  std::filesystem::path folder;  // the current folder of the test
  std::filesystem::path logFile;
  std::filesystem::path settingsFile;

 private:
  std::filesystem::path previousFolder;
  std::unique_ptr<HttpTestServer> other;
  SocketHandle stalledListener = kInvalidSocket;
  std::vector<SocketHandle> queueFillers;
};

// The front end's record of the current test (filled by the worker thread).
FrontRecord& frontRecord();
