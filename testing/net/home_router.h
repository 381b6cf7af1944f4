// A home network made of network namespaces of the test's own: one or two machines at home
// (10.0.0.2, 10.0.0.3) on the LAN of a router (10.0.0.1) that masquerades them behind its
// outside address, and an outside machine for the one who waits and the mail drop. The router
// runs miniupnpd (UPnP IGD, NAT-PMP and PCP, as the test asks) over nftables, with the table
// and chains its Debian package leaves to the administrator. Nothing touches the machine's own
// network.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace plx::test {

class HomeRouter {
 public:
  struct Options {
    bool upnp = false;    // miniupnpd answers UPnP IGD
    bool natpmp = false;  // miniupnpd answers NAT-PMP and PCP
    int home_machines = 1;
    // The router's outside address and the outside machine's, on one /24 (a /10 for 100.64).
    std::string outside_router = "5.6.7.1";
    std::string outside_machine = "5.6.7.2";
    int outside_prefix = 24;
    // IPv6 at home (2001:db8:1::2, ::3) and outside (2001:db8:2::2), routed by the router and
    // let through its firewall; no NAT for IPv6.
    bool ipv6 = false;
  };

  explicit HomeRouter(Options options);
  ~HomeRouter();
  HomeRouter(const HomeRouter&) = delete;
  HomeRouter& operator=(const HomeRouter&) = delete;

  // Whether everything could be made; why not, for a skip.
  bool ready() const { return ready_; }
  const std::string& why_not() const { return why_not_; }

  std::string home_address(int k) const { return "10.0.0." + std::to_string(k + 2); }
  std::string home_ipv6(int k) const { return "2001:db8:1::" + std::to_string(k + 2); }
  const std::string& outside_address() const { return options_.outside_machine; }
  const std::string& router_outside() const { return options_.outside_router; }

  // `argv` run on home machine k, on the outside machine, on the router.
  std::vector<std::string> at_home(int k, std::vector<std::string> argv) const;
  std::vector<std::string> outside(std::vector<std::string> argv) const;
  std::vector<std::string> on_router(std::vector<std::string> argv) const;
  // The network namespaces, for a socket or a thread of a test's own there.
  std::string router_namespace() const { return name("router"); }
  std::string home_namespace(int k) const { return name("home" + std::to_string(k)); }
  std::string outside_namespace() const { return name("outside"); }

  // How many of the router's forwarding rules (the chain miniupnpd fills) name `port`.
  int rules_for(int port) const;
  // Whether rules_for(port) becomes `count` within `limit`: the router takes a moment to act
  // on a request that was sent.
  bool rules_become(int port, int count, std::chrono::milliseconds limit) const;
  // miniupnpd's log so far.
  std::string router_log() const;

 private:
  std::string name(const std::string& part) const;

  Options options_;
  std::string prefix_;
  std::string dir_;
  bool ready_ = false;
  std::string why_not_;
  bool miniupnpd_ = false;  // running, its process id in dir_/miniupnpd.pid
};

// A socket of `type` (SOCK_DGRAM, ...) made inside the network namespace `name`; -1 when it
// cannot be made.
int socket_in_namespace(const std::string& name, int type);

// Moves the calling thread into the network namespace `name`; the threads it starts from then
// on are there too. False when it cannot.
bool enter_namespace(const std::string& name);

}  // namespace plx::test
