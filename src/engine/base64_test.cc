/*
 * Checks Base64 in both directions on each padding length, and that malformed text is refused.
 */
#include "engine/base64.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(Base64, encodesAndDecodesTheStandardPaddedForm) {
  struct Case {
    std::string raw, text;
  };
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {std::string("\xfb\xff\0", 3), "+/8A"}}) {
    EXPECT_EQ(base64Encode(c.raw), c.text);
    EXPECT_EQ(base64Decode(c.text), c.raw);
  }
}

TEST(Base64, refusesMalformedText) {
  // "Zg", "Zg=" and "Zm 9v" fail on length, "Z===" and "Zg==Zg==" on early padding, the other two
  // on characters outside the standard alphabet.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm-_", "Zm 9v"}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace engine
