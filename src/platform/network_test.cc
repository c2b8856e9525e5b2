/*
 * Checks hasDefaultRoute() on sample routing tables held in strings, so the result does not depend
 * on the machine's own network. Each row of the table pairs an IPv4 text with an IPv6 text and the
 * expected answer.
 */
#include "platform/network.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The IPv4 reader discards its first line unseen, so a table without this header would lose its
// first route.
constexpr const char* kHead =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(NetworkTest, aDefaultRouteCountsOnlyWhenUpLeadingOutAndNotARejectRoute) {
  const std::string v4Default = std::string(kHead) +
                                "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  const std::string v4Local =
      std::string(kHead) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  // Flags 0002 lack the up bit: 0x0002 & 0x0001 is 0.
  const std::string v4Down =
      std::string(kHead) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string zero(32, '0');
  // The kernel's unreachable default in the loopback device, present on every machine.
  const std::string v6Reject =
      zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n";
  const std::string v6Default = zero + " 00 " + zero + " 00 fd000000000000000000000000000001" +
                                " 00000400 00000003 00000000 00000003     eth0\n";
  struct Case {
    const char* name;
    std::string v4, v6;
    bool online;
  };
  // In the last row "zz" stands where hex flags belong, so std::stoul throws and the answer falls
  // back to true.
  const Case cases[] = {
      {"an IPv4 default route", v4Default, v6Reject, true},
      {"only the local network", v4Local, v6Reject, false},
      {"a default route that is down", v4Down, "", false},
      {"an IPv6 default route alone", std::string(kHead), v6Reject + v6Default, true},
      {"nothing at all", "", "", false},
      {"a line that does not parse", std::string(kHead) + "eth0 zz zz zz 0 0 0 zz\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasDefaultRoute(c.v4, c.v6), c.online);
  }
}

}  // namespace
}  // namespace platform
