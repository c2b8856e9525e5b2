/*
 * Feeds heads line by line, as curl would, and checks the return value of add along with the state
 * it leaves behind.
 */
#include "engine/http/responsehead.h"

#include <gtest/gtest.h>

namespace engine::http {
namespace {

TEST(ResponseHeadTest, readsTheStatusLineAndFieldsUntilTheEmptyLine) {
  ResponseHead h;
  EXPECT_FALSE(h.add("HTTP/1.1 404 Not Found\r\n"));
  // The blanks before the colon and around the value must both go, or the lookup below would fail.
  EXPECT_FALSE(h.add("Content-Type :  text/html \r\n"));
  EXPECT_FALSE(h.add("X-Twice: 1\r\n"));
  EXPECT_FALSE(h.add("x-twice: 2\r\n"));
  EXPECT_FALSE(h.add("no colon here\r\n"));
  EXPECT_FALSE(h.complete());
  EXPECT_TRUE(h.add("\r\n"));
  EXPECT_TRUE(h.complete());
  EXPECT_EQ(h.code(), 404);
  EXPECT_EQ(h.status(), "404 Not Found");
  EXPECT_FALSE(h.interim());
  EXPECT_FALSE(h.hasLocation());
  EXPECT_EQ(h.header("content-type"), "text/html");
  EXPECT_EQ(h.header("X-TWICE"), "2");
  EXPECT_EQ(h.header("absent"), "");
}

TEST(ResponseHeadTest, eachStatusLineStartsAFreshHead) {
  ResponseHead h;
  h.add("HTTP/1.1 100 Continue\r\n");
  // An interim head also ends with true, so a caller has to ask interim() before taking it as the
  // answer.
  EXPECT_TRUE(h.add("\r\n"));
  EXPECT_TRUE(h.interim());
  h.add("HTTP/1.1 302 Found\r\n");
  h.add("Location: /next\r\n");
  h.add("\r\n");
  EXPECT_TRUE(h.hasLocation());
  h.add("HTTP/1.1 200 OK\r\n");
  EXPECT_FALSE(h.complete());
  EXPECT_FALSE(h.hasLocation());
  EXPECT_EQ(h.header("Location"), "");
  EXPECT_EQ(h.code(), 200);
  // Without a space there is no code, and the 200 from the previous head must not survive.
  h.add("HTTP/1.1\r\n");
  EXPECT_EQ(h.code(), 0);
  EXPECT_EQ(h.status(), "");
}

}  // namespace
}  // namespace engine::http
