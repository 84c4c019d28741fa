// Temporary folders and whole-file helpers for the tests: a random name per fixture so
// that parallel runs never meet, files written and read through the platform layer.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/clock.h"
#include "platform/files.h"

std::string makeTempFolder(const char* tag) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::string temp = std::filesystem::temp_directory_path().string();
  if (!temp.empty() && temp.back() == kPathSeparator) temp.pop_back();
  // The name only has to be unlikely to be taken: the folder is made only when it did not
  // exist, so a name another process (or test) uses already is never shared, just passed over.
  for (int tries = 0; tries < 1000; ++tries) {
    const std::string folder = temp + kPathSeparatorText + "korvane-" + tag + "-" + std::to_string(random()) + "-" +
                               std::to_string(tickMs()) + "-" + std::to_string(counter++);
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) return std::string();
  }
  return std::string();
}

void removeTempFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::string pathIn(const std::string& folder, const char* leaf) { return folder + kPathSeparatorText + leaf; }

void writeTestFile(const std::string& name, const std::string& content) {
  FILE* f = openFile(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

std::string readTestFile(const std::string& name) {
  FILE* f = openFile(name.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}
