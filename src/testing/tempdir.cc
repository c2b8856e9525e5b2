/*
 * Makes a uniquely named folder before each test and deletes it afterwards, with helpers for
 * files.
 */
#include "testing/tempdir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace engine::testing {

void TempDirTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  // mkdtemp replaces the X's inside tmpl itself, so dir is set only afterwards.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir = tmpl;
}

void TempDirTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string TempDirTest::path(const std::string& name) const {
  return dir.string() + "/" + name;
}

void TempDirTest::writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, flushing the text before the return.
  std::ofstream(p, std::ios::binary) << text;
}

std::string TempDirTest::readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace engine::testing
