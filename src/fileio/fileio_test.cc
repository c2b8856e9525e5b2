#include "fileio/fileio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(FileIO, setsClassicOnlyWhenTheVariableIsAbsent) {
  ::unsetenv(fileio::kVariable);
  fileio::init();
  EXPECT_STREQ(std::getenv(fileio::kVariable), "classic");

  const std::string cases[] = {"mmap", ""};  // present, even empty: left alone
  for (const auto& value : cases) {
    ::setenv(fileio::kVariable, value.c_str(), 1);
    fileio::init();
    EXPECT_EQ(std::string(std::getenv(fileio::kVariable)), value);
  }
  ::unsetenv(fileio::kVariable);
}

}  // namespace
