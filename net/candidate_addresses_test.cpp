/*
 * Checks the reach given to IPv4 addresses and the order, filtering, duplicates and limit of a
 * listener's candidates. The interfaces and addresses are made up and passed in, so the result
 * does not depend on the machine.
 */
#include "net/candidate_addresses.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

TEST(CandidateAddressesTest, WhereAnIpv4AddressCanBeReachedFrom) {
  const struct {
    const char* address;
    std::optional<AddressReach> reach;
  } cases[] = {
      {"5.6.7.1", AddressReach::global},
      {"8.8.8.8", AddressReach::global},
      {"10.0.0.2", AddressReach::private_network},
      {"172.16.0.1", AddressReach::private_network},
      {"172.31.255.255", AddressReach::private_network},
      {"172.32.0.1", AddressReach::global},
      {"192.168.1.1", AddressReach::private_network},
      {"100.64.3.7", AddressReach::shared},
      {"100.127.255.255", AddressReach::shared},
      {"100.128.0.1", AddressReach::global},
      {"127.0.0.1", AddressReach::loopback},
      {"169.254.1.1", AddressReach::link_local},
      {"203.0.113.5", AddressReach::reserved},
      {"198.51.100.1", AddressReach::reserved},
      {"192.0.2.1", AddressReach::reserved},
      {"0.0.0.0", AddressReach::reserved},
      {"224.0.0.1", AddressReach::reserved},
      {"255.255.255.255", AddressReach::reserved},
      {"10.0.0", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(classify_ipv4(c.address), c.reach);
  }
}

TEST(CandidateAddressesTest, TheListenerNamesMappingLanAndGlobalIpv6InThatOrderAtMostEight) {
  const std::vector<InterfaceAddress> interfaces = {
      {"lo", "127.0.0.1", true}, {"eth0", "10.0.0.2", false}, {"wlan0", "192.168.1.5", false}};
  // Only the last of these starts with the bits 001, so the loopback, link-local and unique local
  // ones are left out of the expected list.
  const std::vector<std::string> ipv6 = {"::1", "fe80::1", "fd00::5", "2001:db8::2"};
  EXPECT_EQ(
      listener_candidates({{"5.6.7.1", 4901}}, interfaces, ipv6, 4900),
      (std::vector<LinkCandidate>{
          {"5.6.7.1", 4901}, {"10.0.0.2", 4900}, {"192.168.1.5", 4900}, {"2001:db8::2", 4900}}));
  // The same place twice is named once.
  EXPECT_EQ(listener_candidates({{"10.0.0.2", 4900}}, interfaces, {}, 4900),
            (std::vector<LinkCandidate>{{"10.0.0.2", 4900}, {"192.168.1.5", 4900}}));
  // Twelve interface addresses and one IPv6 address make 13 distinct places, more than the limit,
  // so the list must stop at exactly kMaxCandidates.
  std::vector<InterfaceAddress> many;
  for (int i = 1; i <= 12; ++i) many.push_back({"eth0", "10.0.0." + std::to_string(i), false});
  EXPECT_EQ(listener_candidates({}, many, {"2001:db8::2"}, 4900).size(), kMaxCandidates);
}

}  // namespace
}  // namespace plx
