/*
 * Checks the two pure parts of the address rule with made-up input, so the result does not depend
 * on the network of the machine that runs the tests. One table feeds route texts to
 * default_route(), the other feeds interface lists to choose_local_address(). Both compare whole
 * results, so a wrong router fails as well as a wrong interface.
 */
#include "net/local_address.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

// default_route() drops the first line unread, so without this header in front a case would lose
// its first route.
constexpr char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(LocalAddressTest, TheDefaultRouteNamesTheInterfaceAndTheRouter) {
  struct Case {
    const char* name;
    std::string routes;
    std::optional<DefaultRoute> route;
  };
  const Case kCases[] = {
      {"one default route",
       "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       DefaultRoute{"eth0", "192.0.2.1"}},
      {"lowest metric wins",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t010A0A0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       DefaultRoute{"eth1", "10.10.10.1"}},
      {"a default route without a next hop",
       "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", DefaultRoute{"ppp0", ""}},
      {"a route that is down does not count",
       "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
      {"only a local network", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       std::nullopt},
      {"no routes", "", std::nullopt},
      {"a broken line is skipped",
       "eth0\t00000000\n"
       "eth2\t00000000\t010200C0\t0003\t0\t0\t5\t00000000\t0\t0\t0\n",
       DefaultRoute{"eth2", "192.0.2.1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_route(kHeader + c.routes), c.route);
  }
}

TEST(LocalAddressTest, TheRulePicksDefaultRouteThenNonLoopbackThenLoopback) {
  // The order matters: lo comes first so that it must be skipped, and docker0 comes before eth0 so
  // that following the default route gives another answer than taking the first non-loopback
  // address.
  const std::vector<InterfaceAddress> kMachine = {
      {"lo", "127.0.0.1", true},
      {"docker0", "172.17.0.1", false},
      {"eth0", "192.0.2.2", false},
  };
  struct Case {
    const char* name;
    std::optional<std::string> default_interface;
    std::vector<InterfaceAddress> addresses;
    std::string address;
  };
  const Case kCases[] = {
      {"the default route's interface", "eth0", kMachine, "192.0.2.2"},
      {"no default route", std::nullopt, kMachine, "172.17.0.1"},
      {"the default route's interface has no IPv4 address", "ppp0", kMachine, "172.17.0.1"},
      {"only the loopback", std::nullopt, {{"lo", "127.0.0.1", true}}, "127.0.0.1"},
      {"nothing at all", std::nullopt, {}, "127.0.0.1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_local_address(c.default_interface, c.addresses), c.address);
  }
}

}  // namespace
}  // namespace plx
