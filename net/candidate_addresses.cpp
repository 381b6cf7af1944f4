/*
 * Sorts addresses by where they can be reached from and builds the list of places a listener
 * offers. IPv4 addresses are looked up in a table of special blocks, and whatever matches none
 * counts as global. IPv6 addresses are judged by their leading bits alone. listener_candidates
 * applies only the IPv6 test itself; for IPv4 it goes by the loopback flag of the interface, so
 * private addresses are offered too.
 */
#include "net/candidate_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace plx {
namespace {

struct Block {
  // In host byte order, with the bits after the prefix zero: otherwise the masked comparison in
  // classify_ipv4 could not match.
  std::uint32_t network;
  int prefix;
  AddressReach reach;
};

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// RFC 6890's IPv4 special-purpose blocks, and the multicast and future ranges.
constexpr std::array kBlocks = {
    Block{ip(0, 0, 0, 0), 8, AddressReach::reserved},
    Block{ip(10, 0, 0, 0), 8, AddressReach::private_network},
    Block{ip(100, 64, 0, 0), 10, AddressReach::shared},
    Block{ip(127, 0, 0, 0), 8, AddressReach::loopback},
    Block{ip(169, 254, 0, 0), 16, AddressReach::link_local},
    Block{ip(172, 16, 0, 0), 12, AddressReach::private_network},
    Block{ip(192, 0, 0, 0), 24, AddressReach::reserved},
    Block{ip(192, 0, 2, 0), 24, AddressReach::reserved},
    Block{ip(192, 88, 99, 0), 24, AddressReach::reserved},
    Block{ip(192, 168, 0, 0), 16, AddressReach::private_network},
    Block{ip(198, 18, 0, 0), 15, AddressReach::reserved},
    Block{ip(198, 51, 100, 0), 24, AddressReach::reserved},
    Block{ip(203, 0, 113, 0), 24, AddressReach::reserved},
    Block{ip(224, 0, 0, 0), 4, AddressReach::reserved},
    Block{ip(240, 0, 0, 0), 4, AddressReach::reserved},
};

}  // namespace

std::optional<AddressReach> classify_ipv4(std::string_view dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(dotted).c_str(), &a) != 1) return std::nullopt;
  const std::uint32_t value = ntohl(a.s_addr);
  for (const Block& b : kBlocks) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - b.prefix);
    if ((value & mask) == b.network) return b.reach;
  }
  return AddressReach::global;
}

bool global_ipv6(std::string_view address) {
  in6_addr a{};
  if (inet_pton(AF_INET6, std::string(address).c_str(), &a) != 1) return false;
  // Keeps the top three bits, which must be 001: a first byte of 0x20 to 0x3f passes, while 0xfe
  // (fe80::) and 0xfd (fd00::) both give 0xe0.
  return (a.s6_addr[0] & 0xe0) == 0x20;
}

std::vector<std::string> up_ipv6_addresses() {
  std::vector<std::string> result;
  for (InterfaceAddress& a : up_addresses(AF_INET6)) result.push_back(std::move(a.address));
  return result;
}

std::vector<LinkCandidate> listener_candidates(const std::vector<LinkCandidate>& first,
                                               const std::vector<InterfaceAddress>& interfaces,
                                               const std::vector<std::string>& ipv6,
                                               std::uint16_t port) {
  std::vector<LinkCandidate> out;
  // Once the list is full, later places are dropped without an error, so the order of the three
  // loops below is also their priority.
  const auto add = [&](LinkCandidate c) {
    if (out.size() < kMaxCandidates && std::find(out.begin(), out.end(), c) == out.end()) {
      out.push_back(std::move(c));
    }
  };
  for (const LinkCandidate& c : first) add(c);
  for (const InterfaceAddress& a : interfaces) {
    if (!a.loopback) add({a.address, port});
  }
  for (const std::string& a : ipv6) {
    if (global_ipv6(a)) add({a, port});
  }
  return out;
}

}  // namespace plx
