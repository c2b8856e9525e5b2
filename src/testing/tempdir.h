#pragma once
// Test support: a fixture giving each test a fresh private folder under the system's temporary
// directory, removed with everything in it after the test (errors while removing are ignored).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace engine::testing {

class TempDirTest : public ::testing::Test {
 protected:
  // A fixture that overrides these calls them first (SetUp) and last (TearDown).
  void SetUp() override;
  void TearDown() override;

  // `name` inside the folder, joined with one '/'.
  std::string path(const std::string& name) const;
  // Writes `text` to `path`, creating the folders above it.
  static void writeFile(const std::filesystem::path& path, const std::string& text);
  // The whole file, or "" when it cannot be read.
  static std::string readFile(const std::filesystem::path& path);

  std::filesystem::path dir;
};

}  // namespace engine::testing
