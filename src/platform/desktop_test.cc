#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A NUL cannot reach the launcher: it would cut the path or link short.
TEST(DesktopTest, aNulByteIsRefusedBeforeAnythingStarts) {
  std::string path("/tmp/a\0/bin/sh", 14);
  EXPECT_EQ(platform::openPath(path).error().message, "путь содержит символ NUL");
  EXPECT_EQ(platform::showInFolder(path).error().message, "путь содержит символ NUL");
  EXPECT_EQ(platform::openURI(std::string("https://a.test/\0x", 17)).error().message,
            "ссылка содержит символ NUL");
}

}  // namespace
