#include "qt/qt_alarm.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace plx::qt {

QtAlarm::QtAlarm() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  // The ring may set the alarm again or destroy it: it runs from a copy, and nothing of the
  // alarm is touched after it.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const std::function<void()> ring = std::exchange(ring_, nullptr);
    if (ring) ring();
  });
}

void QtAlarm::set(Clock::time_point when, std::function<void()> ring) {
  using std::chrono::milliseconds;
  ring_ = std::move(ring);
  const auto left = std::chrono::ceil<milliseconds>(when - Clock::now());
  timer_.start(std::clamp(left, milliseconds(0), milliseconds(std::numeric_limits<int>::max())));
}

void QtAlarm::cancel() {
  timer_.stop();
  ring_ = nullptr;
}

}  // namespace plx::qt
