// The IPv4 address at which this machine is reached, and its router, found without sending a
// packet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plx {

// The rule: the first address of the interface that carries the default route (the up route
// to 0.0.0.0/0 with the lowest metric in /proc/net/route); else the first address of an
// interface that is up and not the loopback; else 127.0.0.1. Read afresh on every call.
std::string default_local_address();

// The parts of the rule, apart so that tests can feed them.

// The default route in the text of /proc/net/route: its interface, and its next hop (the
// router, dotted IPv4; empty for a route without one, such as a point-to-point link).
struct DefaultRoute {
  std::string interface;
  std::string gateway;
  friend bool operator==(const DefaultRoute&, const DefaultRoute&) = default;
};
std::optional<DefaultRoute> default_route(std::string_view proc_net_route);

// The default route of this machine, read afresh.
std::optional<DefaultRoute> default_route();

struct InterfaceAddress {
  std::string interface;
  std::string address;  // dotted IPv4, or IPv6 as inet_ntop writes it
  bool loopback = false;
};

// The addresses of `family` (AF_INET, AF_INET6) of the interfaces that are up, in the
// system's order.
std::vector<InterfaceAddress> up_addresses(int family);
// up_addresses(AF_INET).
std::vector<InterfaceAddress> up_ipv4_addresses();

// Applies the rule to the IPv4 addresses of the interfaces that are up, in the system's order.
std::string choose_local_address(const std::optional<std::string>& default_interface,
                                 const std::vector<InterfaceAddress>& addresses);

}  // namespace plx
