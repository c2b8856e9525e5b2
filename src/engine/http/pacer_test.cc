#include "engine/http/pacer.h"

#include <gtest/gtest.h>

namespace engine::http {
namespace {

TEST(ConnectionPacer, doublesWhileEachAddedConnectionPaysOffUpToTheCeiling) {
  // A server that gives each connection 10 units: 1, 2, 4, 8 and no further.
  ConnectionPacer p(8);
  EXPECT_EQ(p.first(), 1);
  EXPECT_EQ(p.measured(10, 1), 1);
  EXPECT_EQ(p.measured(20, 2), 2);
  EXPECT_EQ(p.measured(40, 4), 4);
  EXPECT_EQ(p.measured(80, 8), 0);
  EXPECT_TRUE(p.settled());
  // A ceiling between the doublings is reached exactly.
  ConnectionPacer q(3);
  EXPECT_EQ(q.measured(10, 1), 1);
  EXPECT_EQ(q.measured(20, 2), 1);
  EXPECT_EQ(q.measured(30, 3), 0);
}

TEST(ConnectionPacer, settlesWhenAddedConnectionsBringLittleOrTheServerPushesBack) {
  struct Case {
    const char* name;
    double second;  // the rate with two connections after 100 with one
    int added;      // what the pacer adds then
  };
  for (const auto& c : std::vector<Case>{{"the link is full", 105, 0},
                                         {"just under half a connection more", 149, 0},
                                         {"half a connection more", 150, 2},
                                         {"slower than before", 60, 0}}) {
    SCOPED_TRACE(c.name);
    ConnectionPacer p(8);
    ASSERT_EQ(p.measured(100, 1), 1);
    EXPECT_EQ(p.measured(c.second, 2), c.added);
    EXPECT_EQ(p.settled(), c.added == 0);
    if (c.added == 0) {
      EXPECT_EQ(p.measured(1000, 2), 0);  // settled stays settled
    }
  }
  ConnectionPacer pushed(8);
  ASSERT_EQ(pushed.measured(100, 1), 1);
  pushed.stop();
  EXPECT_EQ(pushed.measured(200, 2), 0);
  // Connections that ended between two measurements end the growth; one connection is all a
  // ceiling of 1 allows.
  ConnectionPacer ended(8);
  ASSERT_EQ(ended.measured(100, 2), 2);
  EXPECT_EQ(ended.measured(300, 2), 0);
  EXPECT_TRUE(ConnectionPacer(1).settled());
  EXPECT_TRUE(ConnectionPacer(0).settled());
}

}  // namespace
}  // namespace engine::http
