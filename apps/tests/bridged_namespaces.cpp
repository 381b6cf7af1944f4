/*
 * Builds the test network by running the `ip` tool through the shell: a bridge in one namespace,
 * and a veth pair from it to each numbered namespace. The constructor stops at the first command
 * that fails and keeps the outcome in ready_. The destructor works out the same names again from
 * prefix_ and count_, so a half-made network is taken down too.
 */
#include "apps/tests/bridged_namespaces.h"

#include <unistd.h>

#include <cstdlib>

namespace plx::test {
namespace {

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

BridgedNamespaces::BridgedNamespaces(int count)
    : prefix_("parlix" + std::to_string(getpid()) + "-"), count_(count) {
  const std::string bridge = name(-1);
  bool ok = run("ip netns add " + bridge) && run("ip -n " + bridge + " link set lo up") &&
            run("ip -n " + bridge + " link add br0 type bridge") &&
            run("ip -n " + bridge + " link set br0 up");
  // `ok` is part of the condition, so after a failure no further namespace is tried.
  for (int k = 0; ok && k < count; ++k) {
    const std::string ns = name(k);
    const std::string port = "port" + std::to_string(k);
    // Both ends are made inside the bridge's namespace and one is moved: the machine's own
    // namespace never sees them.
    ok = run("ip netns add " + ns) &&
         run("ip -n " + bridge + " link add " + port + " type veth peer name eth0 netns " + ns) &&
         run("ip -n " + bridge + " link set " + port + " master br0 up") &&
         run("ip -n " + ns + " addr add " + address(k) + "/24 dev eth0") &&
         run("ip -n " + ns + " link set eth0 up") && run("ip -n " + ns + " link set lo up");
  }
  ready_ = ok;
}

BridgedNamespaces::~BridgedNamespaces() {
  // Goes up to count_ even when setup stopped early; deleting a namespace that was never made just
  // fails, and the result is ignored.
  for (int k = 0; k < count_; ++k) run("ip netns del " + name(k));
  run("ip netns del " + name(-1));
}

// The process id in prefix_ keeps tests in different processes apart; any negative k names the
// bridge's namespace.
std::string BridgedNamespaces::name(int k) const {
  return prefix_ + (k < 0 ? std::string("bridge") : std::to_string(k));
}

std::string BridgedNamespaces::address(int k) const {
  return "10.231.0." + std::to_string(k + 1);
}

std::vector<std::string> BridgedNamespaces::in(int k, std::vector<std::string> argv) const {
  std::vector<std::string> out = {"/usr/bin/env", "ip", "netns", "exec", name(k)};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace plx::test
