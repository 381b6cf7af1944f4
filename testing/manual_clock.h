// A clock that moves only when a test says so, with timers that follow the real loop's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/timer.h"

namespace plx::testing {

class ManualClock {
 public:
  using Millis = std::int64_t;

  Millis now() const { return now_; }

  // Moves time forward by `ms`, firing everything that falls due on the way, one deadline
  // after another. At each deadline all that is due is collected before any of it runs;
  // equal deadlines run in the order their timers were turned on (or actions posted); what is
  // turned on or posted while a pass runs waits for a later pass. What was due before now
  // (after a stall) fires first, at once.
  void advance(Millis ms) { advance_to(now_ + ms); }
  void advance_to(Millis t);

  // The loop is kept busy for `ms`, by a tick or by the host: time moves on at once and
  // nothing fires. What fell due meanwhile fires as soon as the loop is free (at the end of
  // the running pass, or at the next advance): a posted action once, a timer once, and then
  // on its original phase (see platform/timer.h).
  void stall(Millis ms) { now_ += ms; }

  // Runs `action` once, `delay` ms from now.
  void post_after(Millis delay, std::function<void()> action);

  // A timer on this clock. It must not outlive the clock.
  std::unique_ptr<Timer> make_timer(std::int32_t interval, Timer::Tick tick);

 private:
  class ClockTimer;
  struct Item {
    Millis deadline;
    std::uint64_t order;
    std::uint64_t timer_id;  // 0 for a posted action
    std::function<void()> action;
  };

  std::vector<Item> due_at(Millis t);
  std::uint64_t next_order() { return ++order_; }

  Millis now_ = 0;
  std::uint64_t order_ = 0;
  std::uint64_t next_timer_id_ = 1;
  std::map<std::uint64_t, ClockTimer*> timers_;
  std::vector<Item> posted_;
};

}  // namespace plx::testing
