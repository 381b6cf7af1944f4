// The incoming connections of a listening socket whose link is still being set up (LinkSetup),
// oldest first. A stranger may open many connections and say nothing: the queue holds at most
// kBound setups, and a new one makes the oldest give way, so that the invited caller, who comes
// last, still gets through.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "net/link_setup.h"

namespace plx {

class ArrivalQueue {
 public:
  static constexpr std::size_t kBound = 16;

  // Queues `setup` last; at the bound the oldest is cancelled (its connection closed) first.
  void push(std::shared_ptr<LinkSetup> setup);
  // Forgets a setup that is done; one not queued (it gave way already) is no error.
  void remove(const std::shared_ptr<LinkSetup>& setup);
  // Cancels every setup queued and forgets them.
  void cancel_all();

  std::size_t size() const { return setups_.size(); }

 private:
  std::vector<std::shared_ptr<LinkSetup>> setups_;
};

}  // namespace plx
