#include "net/timer_queue.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace plx {

std::uint64_t TimerQueue::start(Clock::duration interval, std::function<void()> tick) {
  const std::uint64_t id = next_id_++;
  entries_.emplace(id, Entry{Clock::now() + interval, interval, std::move(tick)});
  arm();
  return id;
}

void TimerQueue::stop(std::uint64_t id) {
  entries_.erase(id);
  arm();
}

void TimerQueue::arm() {
  if (entries_.empty()) {
    if (armed_for_) {
      armed_for_.reset();
      alarm_->cancel();
    }
    return;
  }
  const auto earliest =
      std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.deadline < b.second.deadline;
      })->second.deadline;
  if (armed_for_ == earliest) return;
  armed_for_ = earliest;
  alarm_->set(earliest, [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    self->armed_for_.reset();
    try {
      self->pass();
    } catch (...) {
      // A tick that throws leaves the loop; the other timers must still tick when it resumes.
      self->arm();
      throw;
    }
    self->arm();
  });
}

void TimerQueue::pass() {
  const auto now = Clock::now();
  std::vector<std::pair<Clock::time_point, std::uint64_t>> due;
  for (const auto& [id, entry] : entries_) {
    if (entry.deadline <= now) due.emplace_back(entry.deadline, id);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [deadline, id] : due) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) continue;  // stopped by an earlier tick of this pass
    Entry& entry = it->second;
    // The first deadline of the entry's phase after now: late after a stall (also one caused
    // by an earlier tick of this pass), it ticks once, and the ticks it missed are dropped.
    const auto late = Clock::now() - entry.deadline;
    entry.deadline += (late / entry.interval + 1) * entry.interval;
    // A copy: the tick may stop or destroy its own timer, and with it the entry.
    const auto tick = entry.tick;
    tick();
  }
}

}  // namespace plx
