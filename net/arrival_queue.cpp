/*
 * The vector stays in order of arrival, so its front is the oldest setup, which push cancels and
 * drops when kBound are already queued.
 */
#include "net/arrival_queue.h"

#include <algorithm>
#include <utility>

namespace plx {

void ArrivalQueue::push(std::shared_ptr<LinkSetup> setup) {
  if (setups_.size() >= kBound) {
    setups_.front()->cancel();
    setups_.erase(setups_.begin());
  }
  setups_.push_back(std::move(setup));
}

void ArrivalQueue::remove(const std::shared_ptr<LinkSetup>& setup) {
  // Compares pointers, so a setup not in the queue simply matches nothing.
  setups_.erase(std::remove(setups_.begin(), setups_.end(), setup), setups_.end());
}

void ArrivalQueue::cancel_all() {
  for (const auto& setup : setups_) setup->cancel();
  setups_.clear();
}

}  // namespace plx
