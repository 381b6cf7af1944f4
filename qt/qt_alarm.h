// platform/alarm.h on Qt's loop: one single-shot QTimer, which wakes the loop only when it is
// due.
#pragma once

#include <functional>

#include <QTimer>

#include "platform/alarm.h"

namespace plx::qt {

// Rings on the thread it was made on; never early: a due time between two milliseconds waits
// for the later one.
class QtAlarm final : public Alarm {
 public:
  QtAlarm();
  void set(Clock::time_point when, std::function<void()> ring) override;
  void cancel() override;

 private:
  QTimer timer_;
  std::function<void()> ring_;
};

}  // namespace plx::qt
