// The alarm on Qt's loop, and the control's interval timers on a TimerQueue that waits on it.
// Real time passes here: every check allows generous slack, none asks for punctuality.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "components/interval_timer.h"
#include "net/timer_queue.h"
#include "qt/qt_alarm.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs Qt's loop until `done` or `limit`; a short timer wakes it to look at `done`.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  QElapsedTimer clock;
  clock.start();
  QTimer look;
  look.start(5);
  while (!done() && clock.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return done();
}

TEST(QtAlarm, RingsOnceNeverEarlyAndNotAfterItIsCancelledOrSetAgain) {
  qt::QtAlarm alarm;
  std::vector<int> rang;
  const auto start = Clock::now();
  Clock::time_point at;
  alarm.set(start + 30ms, [&] { rang.push_back(1); });
  alarm.set(start + 40ms, [&] {
    rang.push_back(2);
    at = Clock::now();
  });
  ASSERT_TRUE(run_until([&] { return !rang.empty(); }));
  EXPECT_EQ(rang, std::vector<int>{2}) << "setting it again replaces what was set";
  EXPECT_GE(at - start, 40ms);
  alarm.set_after(10ms, [&] { rang.push_back(3); });
  alarm.cancel();
  auto doomed = std::make_unique<qt::QtAlarm>();
  doomed->set_after(10ms, [&] {
    rang.push_back(4);
    doomed.reset();  // a ring may destroy its alarm
  });
  ASSERT_TRUE(run_until([&] { return doomed == nullptr; }));
  EXPECT_EQ(rang, (std::vector<int>{2, 4}));
}

TEST(QtTimers, TickOnTheirIntervalAndStopFromInsideATick) {
  auto queue = std::make_shared<TimerQueue>(std::make_unique<qt::QtAlarm>());
  std::vector<Clock::duration> ticks;
  const auto start = Clock::now();
  std::unique_ptr<IntervalTimer> timer;
  timer = std::make_unique<IntervalTimer>(queue, 20, true, [&] {
    ticks.push_back(Clock::now() - start);
    if (ticks.size() == 3) timer->set_Enabled(false);
  });
  ASSERT_TRUE(run_until([&] { return ticks.size() == 3; }));
  run_until([] { return false; }, 100ms);
  EXPECT_EQ(ticks.size(), 3u) << "no tick after it was turned off";
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i], 20ms * static_cast<int>(i + 1)) << "tick " << i << " came early";
  }
  EXPECT_FALSE(timer->Enabled());
}

}  // namespace
}  // namespace plx
