// An interval timer that ticks on the control's thread.
#pragma once

#include <cstdint>
#include <functional>

namespace plx {

// Contract of every implementation:
// - while enabled it ticks every Interval() ms, the first tick one interval after it was
//   turned on, with no cumulative drift; an interval of 0 or less never ticks;
// - ticks never come in a burst: after the loop was kept busy past one or more deadlines, the
//   timer ticks once as soon as the loop is free, and then on its original phase (turned on +
//   k x Interval(), the first such moment after that tick); the ticks missed are dropped, so
//   at most one tick comes per interval of its phase;
// - a tick should not throw: an exception leaves the loop, the other timers keep ticking;
// - turning on a timer that is already on changes nothing (its phase is kept);
// - once turned off it never ticks again until turned on, even if an expiry was already due,
//   and turning it off from inside its own tick works;
// - due timers are collected before any of them ticks; equal deadlines tick in the order the
//   timers were turned on; a timer turned on inside a tick waits for a later pass.
class Timer {
 public:
  using Tick = std::function<void()>;

  virtual ~Timer() = default;

  virtual bool Enabled() const = 0;
  virtual void set_Enabled(bool on) = 0;
  virtual std::int32_t Interval() const = 0;
};

}  // namespace plx
