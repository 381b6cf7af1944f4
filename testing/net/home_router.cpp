/*
 * Builds a small routed network by running ip, nft and miniupnpd as shell commands, and takes it
 * down again by name. The constructor carries one flag through its steps, so that the first
 * failure stops the rest and leaves a reason for the test to skip with. Namespace names come from
 * one prefix holding the process id, shared by the setup, the teardown and the command wrappers.
 * Rule counts and the log are read afresh from the running router at each call.
 */
#include "testing/net/home_router.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace plx::test {
namespace {

using namespace std::chrono_literals;

// True only for exit status 0. The output is dropped, so a caller learns that a step failed but
// not why.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A line longer than the buffer arrives in pieces that are joined here. The exit status is not
// looked at: a failed command gives whatever it printed, often nothing.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

}  // namespace

// The names differ between processes but not within one, so a process can have only one router at
// a time. Check ready() before using the network: a failed setup does not throw.
HomeRouter::HomeRouter(Options options)
    : options_(std::move(options)), prefix_("parlixr" + std::to_string(getpid()) + "-") {
  // miniupnpd is required only when a mapping protocol is asked for; a plain router needs nft
  // alone.
  const bool miniupnpd = options_.upnp || options_.natpmp;
  if (!run("command -v nft") || (miniupnpd && !run("command -v miniupnpd"))) {
    why_not_ = "needs nft and miniupnpd (./run installs nftables and miniupnpd-nftables)";
    return;
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/parlix-router-XXXXXX";
  dir_ = mkdtemp(pattern);
  const std::string router = name("router"), out = name("outside");
  // The LAN is a bridge in the router's namespace; every veth is made inside a namespace of
  // the test's own and moved to another one of them.
  bool ok = run("ip netns add " + router) && run("ip netns add " + out) &&
            run("ip -n " + router + " link set lo up") && run("ip -n " + out + " link set lo up") &&
            run("ip -n " + router + " link add br0 type bridge") &&
            run("ip -n " + router + " addr add 10.0.0.1/24 dev br0") &&
            run("ip -n " + router + " link set br0 up") &&
            run("ip -n " + router + " link add wan type veth peer name eth0 netns " + out) &&
            run("ip -n " + router + " addr add " + options_.outside_router + "/" +
                std::to_string(options_.outside_prefix) + " dev wan") &&
            run("ip -n " + router + " link set wan up") &&
            run("ip -n " + out + " addr add " + options_.outside_machine + "/" +
                std::to_string(options_.outside_prefix) + " dev eth0") &&
            run("ip -n " + out + " link set eth0 up") &&
            run("ip netns exec " + router + " sysctl -qw net.ipv4.ip_forward=1");
  for (int k = 0; ok && k < options_.home_machines; ++k) {
    const std::string home = name("home" + std::to_string(k));
    const std::string port = "lan" + std::to_string(k);
    ok = run("ip netns add " + home) && run("ip -n " + home + " link set lo up") &&
         run("ip -n " + router + " link add " + port + " type veth peer name eth0 netns " + home) &&
         run("ip -n " + router + " link set " + port + " master br0 up") &&
         run("ip -n " + home + " addr add " + home_address(k) + "/24 dev eth0") &&
         run("ip -n " + home + " link set eth0 up") &&
         run("ip -n " + home + " route add default via 10.0.0.1");
    // nodad skips duplicate address detection, during which a new IPv6 address is tentative and
    // cannot be bound yet.
    if (ok && options_.ipv6) {
      ok = run("ip -n " + home + " addr add " + home_ipv6(k) + "/64 dev eth0 nodad") &&
           run("ip -n " + home + " -6 route add default via 2001:db8:1::1");
    }
  }
  // The outside machine needs a route back for IPv6, as it sees the home addresses themselves. For
  // IPv4 it sees only the router's outside address, which is on its own subnet, and needs none.
  if (ok && options_.ipv6) {
    ok = run("ip netns exec " + router + " sysctl -qw net.ipv6.conf.all.forwarding=1") &&
         run("ip -n " + router + " addr add 2001:db8:1::1/64 dev br0 nodad") &&
         run("ip -n " + router + " addr add 2001:db8:2::1/64 dev wan nodad") &&
         run("ip -n " + out + " addr add 2001:db8:2::2/64 dev eth0 nodad") &&
         run("ip -n " + out + " -6 route add default via 2001:db8:2::1");
  }
  // What miniupnpd-nftables expects and leaves to the administrator: the inet filter table,
  // its forward, prerouting and postrouting chains, and the three chains they jump to.
  const std::string rules = dir_ + "/router.nft";
  // The temporary stream is closed at the end of this statement, so the file is complete when nft
  // reads it. Forwarding drops by default: a new IPv4 connection from outside gets in only through
  // a rule in the miniupnpd chain, while replies pass by their connection state.
  std::ofstream(rules) << "table inet filter {\n"
                          "  chain forward {\n"
                          "    type filter hook forward priority 0; policy drop;\n"
                          "    ct state established,related accept\n"
                          "    iifname \"br0\" accept\n"
                       << (options_.ipv6 ? "    meta nfproto ipv6 tcp dport 4900 accept\n" : "")
                       << "    jump miniupnpd\n"
                          "  }\n"
                          "  chain miniupnpd {\n  }\n"
                          "  chain prerouting {\n"
                          "    type nat hook prerouting priority -100; policy accept;\n"
                          "    jump prerouting_miniupnpd\n"
                          "  }\n"
                          "  chain postrouting {\n"
                          "    type nat hook postrouting priority 100; policy accept;\n"
                          "    jump postrouting_miniupnpd\n"
                          "    oifname \"wan\" meta nfproto ipv4 masquerade\n"
                          "  }\n"
                          "  chain prerouting_miniupnpd {\n  }\n"
                          "  chain postrouting_miniupnpd {\n  }\n"
                          "}\n";
  ok = ok && run("ip netns exec " + router + " nft -f " + rules);
  if (ok && (options_.upnp || options_.natpmp)) {
    const std::string conf = dir_ + "/miniupnpd.conf";
    // The permission lines are tried in order, so the final deny catches what the allow above it
    // did not: ports below 1024 and clients outside the home subnet.
    std::ofstream(conf) << "ext_ifname=wan\n"
                           "listening_ip=br0\n"
                           "http_port=0\n"
                           "enable_natpmp="
                        << (options_.natpmp ? "yes" : "no")
                        << "\n"
                           "enable_upnp="
                        << (options_.upnp ? "yes" : "no")
                        << "\n"
                           "secure_mode=yes\n"
                           "system_uptime=yes\n"
                           "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                           "allow 1024-65535 10.0.0.0/24 1024-65535\n"
                           "deny 0-65535 0.0.0.0/0 0-65535\n";
    // In the foreground (-d) of a shell of its own, its log in a file, its process id in the
    // pid file it writes.
    miniupnpd_ = run("ip netns exec " + router + " miniupnpd -f " + conf + " -d -P " + dir_ +
                     "/miniupnpd.pid >" + dir_ + "/miniupnpd.log 2>&1 &");
    // The command ends in &, so run returns true once the shell has started it, whether or not
    // miniupnpd stays up. Only its log shows that it is listening. With both protocols on, the
    // NAT-PMP line is the one awaited.
    const std::string ready = options_.natpmp ? "Listening for NAT-PMP" : "HTTP listening";
    // Up to 100 looks, 100 ms apart, so about ten seconds. A log that does not exist yet reads as
    // empty and just means another round.
    for (int i = 0; i < 100 && router_log().find(ready) == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    ok = router_log().find(ready) != std::string::npos;
    if (!ok) why_not_ = "miniupnpd did not start: " + router_log();
  }
  // A reason already set by the miniupnpd step is more precise and is kept.
  if (!ok && why_not_.empty()) why_not_ = "needs network namespaces and nftables (as root)";
  ready_ = ok;
}

// Also runs after a setup that stopped halfway, so each step copes with things that were never
// made. miniupnpd goes first, while its pid file still exists.
HomeRouter::~HomeRouter() {
  if (miniupnpd_) {
    std::ifstream pid_file(dir_ + "/miniupnpd.pid");
    pid_t pid = 0;
    // The pid must be positive: kill with 0 would signal the test's own process group.
    if (pid_file >> pid && pid > 0) {
      kill(pid, SIGTERM);
      // Signal 0 only asks whether the process exists. The wait ends when it is gone, or after
      // about five seconds.
      for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    }
  }
  // Failures are ignored here, since some namespaces may not exist. The veth pairs are not removed
  // one by one: they go with the namespaces that hold them.
  for (int k = 0; k < options_.home_machines; ++k)
    run("ip netns del " + name("home" + std::to_string(k)));
  run("ip netns del " + name("outside"));
  run("ip netns del " + name("router"));
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string HomeRouter::name(const std::string& part) const {
  return prefix_ + part;
}

// The result is an argument list and not a shell line, so the elements of `argv` need no quoting.
// env is there to find ip on the PATH behind an absolute program path.
std::vector<std::string> HomeRouter::at_home(int k, std::vector<std::string> argv) const {
  std::vector<std::string> all = {"/usr/bin/env", "ip", "netns", "exec",
                                  name("home" + std::to_string(k))};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

std::vector<std::string> HomeRouter::outside(std::vector<std::string> argv) const {
  std::vector<std::string> all = {"/usr/bin/env", "ip", "netns", "exec", name("outside")};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

std::vector<std::string> HomeRouter::on_router(std::vector<std::string> argv) const {
  std::vector<std::string> all = {"/usr/bin/env", "ip", "netns", "exec", name("router")};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

// Counts matches in the listed text, so a TCP and a UDP rule for the same port make 2. When nft
// fails the listing is empty and the count is 0.
int HomeRouter::rules_for(int port) const {
  const std::string rules =
      output_of("ip netns exec " + name("router") +
                " nft list chain inet filter prerouting_miniupnpd 2>/dev/null");
  int count = 0;
  const std::string needle = "dport " + std::to_string(port);
  for (std::size_t at = rules.find(needle); at != std::string::npos;
       at = rules.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The rules are looked at before the time is, so even a limit of zero gets one check. A count of 0
// waits for a mapping to be removed.
bool HomeRouter::rules_become(int port, int count, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (rules_for(port) != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string HomeRouter::router_log() const {
  std::ifstream file(dir_ + "/miniupnpd.log");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The thread stays in the namespace after the descriptor is closed; the descriptor is needed only
// for the setns call.
bool enter_namespace(const std::string& name) {
  const int ns = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (ns < 0) return false;
  const bool entered = setns(ns, CLONE_NEWNET) == 0;
  close(ns);
  return entered;
}

// The join comes before the return, so the thread has finished with `fd` and `name`, which it uses
// by reference. The caller owns the descriptor and closes it.
int socket_in_namespace(const std::string& name, int type) {
  int fd = -1;
  // setns changes the namespace of the calling thread only: a thread of its own is used and
  // ends, and the socket stays in the namespace it was made in.
  std::thread([&] {
    if (enter_namespace(name)) fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  }).join();
  return fd;
}

}  // namespace plx::test
