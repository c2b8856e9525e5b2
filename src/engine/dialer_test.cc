/*
 * Checks that a quote and a newline in an unknown scheme reach the message escaped.
 */
#include "engine/dialer.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(ProxyDialerTest, refusesAnUnknownSchemeQuotingIt) {
  auto d = proxyDialer(ProxyAddress{"ftp\"\n", "h", "h:1"});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "неизвестный тип прокси \"ftp\\\"\\n\"");
}

}  // namespace
}  // namespace engine
