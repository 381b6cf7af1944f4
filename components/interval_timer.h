// The interval timer component: platform/timer.h on a loop's TimerQueue.
#pragma once

#include <cstdint>
#include <memory>

#include "net/timer_queue.h"
#include "platform/timer.h"

namespace plx {

// An interval of 0 or less never ticks, whether the timer is on or not.
class IntervalTimer final : public Timer {
 public:
  IntervalTimer(std::shared_ptr<TimerQueue> queue, std::int32_t interval_ms, bool enabled,
                Tick tick);
  ~IntervalTimer() override;
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  bool Enabled() const override { return enabled_; }
  void set_Enabled(bool on) override;
  std::int32_t Interval() const override { return interval_ms_; }

 private:
  std::shared_ptr<TimerQueue> queue_;
  std::int32_t interval_ms_;
  Tick tick_;
  bool enabled_ = false;
  std::uint64_t entry_ = 0;  // in queue_ while ticking, else 0
};

}  // namespace plx
