/*
 * Reads the kernel's routing table and interface list and picks from them one IPv4 address to name
 * for this machine. default_local_address() ties the steps together: the route text goes through
 * default_route(std::string_view), which yields an interface name, and choose_local_address()
 * looks that name up among the addresses from up_addresses(). Nothing is kept between calls. A
 * failed read shows as an empty result, which leads to the next choice of the rule.
 */
#include "net/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace plx {
namespace {

// If neither file opens, the text comes out empty and default_route() finds no route in it.
std::string read_proc_net_route() {
  // The calling thread's network namespace (a host may have moved one thread into another);
  // /proc/net is the first thread's.
  std::ifstream file("/proc/thread-self/net/route");
  if (!file) file.open("/proc/net/route");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// The list has one entry per address, so an interface with two addresses appears twice. Any family
// but AF_INET is read as a sockaddr_in6, so callers must pass one of the two.
std::vector<InterfaceAddress> up_addresses(int family) {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface may be listed without an address, so the pointer is tested before the family is
    // read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* address =
        family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    if (inet_ntop(family, address, text, sizeof text) == nullptr) continue;
    result.push_back({i->ifa_name, text, (i->ifa_flags & IFF_LOOPBACK) != 0});
  }
  freeifaddrs(list);
  return result;
}

std::vector<InterfaceAddress> up_ipv4_addresses() {
  return up_addresses(AF_INET);
}

namespace {

// The whole field must be a number: 00FFFFFF in base 16 gives 0xFFFFFF, while an empty field, a
// trailing letter or an overflow gives nullopt.
std::optional<unsigned long> parse_number(std::string_view field, int base) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DefaultRoute> default_route(std::string_view proc_net_route) {
  std::optional<DefaultRoute> best;
  unsigned long best_metric = std::numeric_limits<unsigned long>::max();
  std::istringstream lines{std::string(proc_net_route)};
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; numbers in hexadecimal
    // except RefCnt, Use and Metric.
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    const auto dest = parse_number(destination, 16);
    const auto next_hop = parse_number(gateway, 16);
    const auto netmask = parse_number(mask, 16);
    const auto route_flags = parse_number(flags, 16);
    const auto route_metric = parse_number(metric, 10);
    if (!dest || !next_hop || !netmask || !route_flags || !route_metric) continue;
    // Destination and mask must both be 0, since only /0 covers all addresses. Flags 0003 pass as
    // up, 0002 do not.
    if (*dest != 0 || *netmask != 0 || (*route_flags & RTF_UP) == 0) continue;
    // Strictly lower, so of two routes with equal metrics the first listed stays.
    if (!best || *route_metric < best_metric) {
      // The kernel writes the address as the bytes in memory, in network order.
      in_addr hop{};
      hop.s_addr = static_cast<in_addr_t>(*next_hop);
      char text[INET_ADDRSTRLEN] = {};
      const bool has_gateway = (*route_flags & RTF_GATEWAY) != 0 && *next_hop != 0 &&
                               inet_ntop(AF_INET, &hop, text, sizeof text) != nullptr;
      best = DefaultRoute{iface, has_gateway ? text : ""};
      best_metric = *route_metric;
    }
  }
  return best;
}

std::string choose_local_address(const std::optional<std::string>& default_interface,
                                 const std::vector<InterfaceAddress>& addresses) {
  // An interface without an address in the list is no error: the search falls through to the first
  // address that is not loopback.
  if (default_interface) {
    for (const InterfaceAddress& a : addresses) {
      if (a.interface == *default_interface) return a.address;
    }
  }
  for (const InterfaceAddress& a : addresses) {
    if (!a.loopback) return a.address;
  }
  return "127.0.0.1";
}

std::optional<DefaultRoute> default_route() {
  return default_route(read_proc_net_route());
}

std::string default_local_address() {
  const std::optional<DefaultRoute> route = default_route();
  return choose_local_address(route ? std::optional(route->interface) : std::nullopt,
                              up_ipv4_addresses());
}

}  // namespace plx
