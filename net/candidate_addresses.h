// Which addresses of this machine a caller names in its invitation, and what an address means
// for someone on the internet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_key_line.h"
#include "net/local_address.h"

namespace plx {

// Where an IPv4 address can be reached from.
enum class AddressReach {
  global,           // the internet
  private_network,  // RFC 1918: 10/8, 172.16/12, 192.168/16
  shared,           // RFC 6598: 100.64/10, a carrier's NAT
  loopback,         // 127/8
  link_local,       // 169.254/16
  reserved,         // any other special-purpose block (RFC 6890): documentation, multicast, ...
};

// Nothing for text that is not a dotted IPv4 address.
std::optional<AddressReach> classify_ipv4(std::string_view dotted);

// A global unicast IPv6 address (2000::/3): reachable from the internet unless a firewall says
// otherwise. Nothing else is named: link-local, unique local and loopback addresses are not.
bool global_ipv6(std::string_view address);

// The IPv6 addresses of the interfaces that are up, in the system's order.
std::vector<std::string> up_ipv6_addresses();

// The places a listener on `port` names in its invitation, in this order and without repeats,
// at most kMaxCandidates: `first` (the router's mapping, an address the host gave), each
// IPv4 address of `interfaces` but the loopback, each global IPv6 address of `ipv6`.
std::vector<LinkCandidate> listener_candidates(const std::vector<LinkCandidate>& first,
                                               const std::vector<InterfaceAddress>& interfaces,
                                               const std::vector<std::string>& ipv6,
                                               std::uint16_t port);

}  // namespace plx
