// A one-shot wake-up on the host's loop, for the components' own waits (an interval timer's
// next tick, a mail session's time limit). Each loop has its own: net/asio_alarm.h on asio,
// qt/qt_loop.h on Qt's.
#pragma once

#include <chrono>
#include <functional>

namespace plx {

class Alarm {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Alarm() = default;

  // `ring` runs once, from the loop, at `when` (as soon as the loop is free, when that has
  // passed), unless the alarm is set again, cancelled or destroyed first. It may set or
  // destroy the alarm; an exception from it leaves the loop.
  virtual void set(Clock::time_point when, std::function<void()> ring) = 0;
  void set_after(Clock::duration delay, std::function<void()> ring) {
    set(Clock::now() + delay, std::move(ring));
  }
  virtual void cancel() = 0;
};

}  // namespace plx
