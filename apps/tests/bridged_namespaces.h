// Network namespaces of a test's own, each with one interface on a private bridge that lives in
// a namespace of its own too: nothing of it touches the machine's own network, and two tests
// running at once each have their own bridge, so they may use the same addresses.
#pragma once

#include <string>
#include <vector>

namespace plx::test {

class BridgedNamespaces {
 public:
  // Makes `count` namespaces; the k-th (from 0) has address 10.231.0.(k + 1)/24 on eth0 and
  // its loopback up, and no route beyond the bridge. ready() tells whether it worked (it needs
  // root).
  explicit BridgedNamespaces(int count);
  // Deletes every namespace it made, with their interfaces.
  ~BridgedNamespaces();
  BridgedNamespaces(const BridgedNamespaces&) = delete;
  BridgedNamespaces& operator=(const BridgedNamespaces&) = delete;

  bool ready() const { return ready_; }
  std::string address(int k) const;
  // `argv` run in namespace k: ip netns exec NAME argv...
  std::vector<std::string> in(int k, std::vector<std::string> argv) const;

 private:
  std::string name(int k) const;

  std::string prefix_;
  int count_;
  bool ready_ = false;
};

}  // namespace plx::test
