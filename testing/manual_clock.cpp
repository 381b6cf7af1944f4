#include "testing/manual_clock.h"

#include <algorithm>
#include <limits>

namespace plx::testing {

class ManualClock::ClockTimer : public Timer {
 public:
  ClockTimer(ManualClock& clock, std::uint64_t id, std::int32_t interval, Tick tick)
      : clock_(clock), id_(id), interval_(interval), tick_(std::move(tick)) {
    clock_.timers_[id_] = this;
  }
  ~ClockTimer() override { clock_.timers_.erase(id_); }

  bool Enabled() const override { return enabled_; }
  void set_Enabled(bool on) override {
    if (on == enabled_) return;  // turning on a running timer keeps its phase
    enabled_ = on;
    if (on) {
      deadline_ = clock_.now_ + interval_;
      order_ = clock_.next_order();
    }
  }
  std::int32_t Interval() const override { return interval_; }

  // On, with an interval that can tick.
  bool scheduled() const { return enabled_ && interval_ > 0; }
  Millis deadline() const { return deadline_; }
  std::uint64_t order() const { return order_; }

  // Fires the tick due at `deadline`, unless the timer was turned off (or off and on) since.
  // The next deadline is the first one of the timer's phase after now, so that a tick that
  // comes late after a stall is not followed by the ones missed.
  void fire(Millis deadline) {
    if (!scheduled() || deadline_ != deadline) return;
    deadline_ += ((clock_.now_ - deadline_) / interval_ + 1) * interval_;
    // A copy: the tick may destroy this timer.
    const Tick tick = tick_;
    tick();
  }

 private:
  ManualClock& clock_;
  std::uint64_t id_;
  std::int32_t interval_;
  Tick tick_;
  bool enabled_ = false;
  Millis deadline_ = 0;
  std::uint64_t order_ = 0;
};

std::unique_ptr<Timer> ManualClock::make_timer(std::int32_t interval, Timer::Tick tick) {
  return std::make_unique<ClockTimer>(*this, next_timer_id_++, interval, std::move(tick));
}

void ManualClock::post_after(Millis delay, std::function<void()> action) {
  posted_.push_back({now_ + delay, next_order(), 0, std::move(action)});
}

std::vector<ManualClock::Item> ManualClock::due_at(Millis t) {
  std::vector<Item> due;
  for (auto& [id, timer] : timers_) {
    if (timer->scheduled() && timer->deadline() <= t) {
      due.push_back({timer->deadline(), timer->order(), id, {}});
    }
  }
  auto split = std::stable_partition(posted_.begin(), posted_.end(),
                                     [t](const Item& i) { return i.deadline > t; });
  std::move(split, posted_.end(), std::back_inserter(due));
  posted_.erase(split, posted_.end());
  std::sort(due.begin(), due.end(), [](const Item& a, const Item& b) {
    return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
  });
  return due;
}

void ManualClock::advance_to(Millis t) {
  for (;;) {
    Millis next = std::numeric_limits<Millis>::max();
    for (auto& [id, timer] : timers_) {
      if (timer->scheduled()) next = std::min(next, timer->deadline());
    }
    for (const Item& i : posted_) next = std::min(next, i.deadline);
    // A stall inside a pass may have taken time beyond `t`: what fell due by then still fires.
    if (next > std::max(t, now_)) break;
    now_ = std::max(now_, next);
    for (Item& item : due_at(now_)) {
      if (item.timer_id == 0) {
        item.action();
      } else if (auto it = timers_.find(item.timer_id); it != timers_.end()) {
        it->second->fire(item.deadline);  // skipped when destroyed by an earlier item of this pass
      }
    }
  }
  now_ = std::max(now_, t);
}

}  // namespace plx::testing
