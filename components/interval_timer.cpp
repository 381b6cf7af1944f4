/*
 * Keeps at most one entry in the shared queue. Construction and destruction both go through
 * set_Enabled, so an entry exists only while the timer is on with a positive interval.
 */
#include "components/interval_timer.h"

#include <chrono>
#include <utility>

namespace plx {

IntervalTimer::IntervalTimer(std::shared_ptr<TimerQueue> queue, std::int32_t interval_ms,
                             bool enabled, Tick tick)
    : queue_(std::move(queue)), interval_ms_(interval_ms), tick_(std::move(tick)) {
  set_Enabled(enabled);
}

IntervalTimer::~IntervalTimer() {
  set_Enabled(false);
}

void IntervalTimer::set_Enabled(bool on) {
  // Turning on a timer that is on must not start a second entry or restart its phase.
  if (on == enabled_) return;
  enabled_ = on;
  if (on && interval_ms_ > 0) {
    entry_ = queue_->start(std::chrono::milliseconds(interval_ms_), tick_);
  } else if (!on && entry_ != 0) {
    queue_->stop(entry_);
    entry_ = 0;
  }
}

}  // namespace plx
