#include "components/interval_timer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "testing/net/test_loop.h"

namespace plx {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class IntervalTimerTest : public ::testing::Test {
 protected:
  std::unique_ptr<IntervalTimer> timer(std::int32_t interval_ms, Timer::Tick tick,
                                       bool enabled = false) {
    return std::make_unique<IntervalTimer>(queue_, interval_ms, enabled, std::move(tick));
  }
  // Keeps the loop busy for `duration` as soon as it runs, so that the timers on by then fall
  // due together.
  void block_loop(milliseconds duration) {
    asio::post(io_, [duration] { std::this_thread::sleep_for(duration); });
  }

  asio::io_context io_;
  std::shared_ptr<TimerQueue> queue_ = std::make_shared<TimerQueue>(io_);
};

TEST_F(IntervalTimerTest, TickNComesNIntervalsAfterTurningOnEvenWhenEachTickIsLate) {
  constexpr std::size_t kTicks = 40;
  constexpr milliseconds kInterval{50};
  std::vector<Clock::time_point> ticks;
  // Other work keeps the loop busy from 12 ms after each deadline until 10 ms after the next
  // one: each tick comes about 10 ms late, however late the one before came. A timer that
  // counted the next interval from the late tick would fall behind by that much every time.
  asio::steady_timer other_work(io_);
  std::unique_ptr<IntervalTimer> t;
  Clock::time_point start;
  t = timer(kInterval.count(), [&] {
    ticks.push_back(Clock::now());
    if (ticks.size() == kTicks) return t->set_Enabled(false);
    const auto deadline = start + static_cast<int>(ticks.size()) * kInterval;
    other_work.expires_at(deadline + milliseconds(12));
    other_work.async_wait([next = deadline + kInterval](const std::error_code&) {
      std::this_thread::sleep_until(next + milliseconds(10));
    });
  });
  start = Clock::now();
  t->set_Enabled(true);
  ASSERT_TRUE(test::run_until(io_, [&] { return ticks.size() == kTicks; }));
  for (std::size_t n = 1; n <= kTicks; ++n) {
    EXPECT_GE(ticks[n - 1], start + static_cast<int>(n) * kInterval) << "tick " << n << " early";
  }
  // Due at 2000 ms; drifting it would come at about 2400 ms.
  EXPECT_LT(ticks.back() - start, kTicks * kInterval + milliseconds(300));
}

TEST_F(IntervalTimerTest, AfterAStallOfManyIntervalsOneTickComesThenThePhaseIsKept) {
  constexpr milliseconds kInterval{20};
  std::vector<Clock::time_point> ticks;
  Clock::time_point stall_end;
  std::unique_ptr<IntervalTimer> t;
  t = timer(kInterval.count(), [&] {
    ticks.push_back(Clock::now());
    if (ticks.size() == 2) {
      std::this_thread::sleep_for(10 * kInterval);
      stall_end = Clock::now();
    }
    if (ticks.size() == 5) t->set_Enabled(false);
  });
  t->set_Enabled(true);
  ASSERT_TRUE(test::run_until(io_, [&] { return ticks.size() == 5; }));
  // Ticks 3 to 5 follow the stall: one at once, the next on the phase, after the end of the
  // stall, and the one after that a whole interval later. Replaying the missed ticks would
  // bring all three within a millisecond of the stall's end.
  EXPECT_GT(ticks[3], stall_end);
  EXPECT_GE(ticks[4] - stall_end, kInterval);
}

TEST_F(IntervalTimerTest, TurningOnWhileOnKeepsThePhase) {
  std::vector<Clock::time_point> ticks;
  auto t = timer(600, [&] { ticks.push_back(Clock::now()); });
  const auto start = Clock::now();
  t->set_Enabled(true);
  asio::steady_timer halfway(io_, milliseconds(300));
  halfway.async_wait([&](const std::error_code&) { t->set_Enabled(true); });
  ASSERT_TRUE(test::run_until(io_, [&] { return !ticks.empty(); }));
  EXPECT_GE(ticks[0] - start, milliseconds(600));
  EXPECT_LT(ticks[0] - start, milliseconds(850)) << "restarted halfway it would come at 900 ms";
}

TEST_F(IntervalTimerTest, TurnedOffInsideItsOwnTickStaysOffUntilTurnedOn) {
  int count = 0;
  std::unique_ptr<IntervalTimer> t;
  t = timer(10, [&] {
    ++count;
    t->set_Enabled(false);
  });
  t->set_Enabled(true);
  ASSERT_TRUE(test::run_until(io_, [&] { return count == 1; }));
  test::run_for(io_, milliseconds(100));
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(t->Enabled());

  t->set_Enabled(true);
  EXPECT_TRUE(test::run_until(io_, [&] { return count == 2; }));
}

TEST_F(IntervalTimerTest, APassTicksWhatWasDueInDeadlineOrderAndNothingStartedDuringIt) {
  std::vector<std::string> order;
  std::unique_ptr<IntervalTimer> late, early, started_in_tick;
  started_in_tick = timer(1, [&] {
    order.push_back("started in tick");
    started_in_tick->set_Enabled(false);
  });
  late = timer(30, [&] {
    order.push_back("late");
    late->set_Enabled(false);
  });
  early = timer(10, [&] {
    order.push_back("early");
    early->set_Enabled(false);
    started_in_tick->set_Enabled(true);
    std::this_thread::sleep_for(milliseconds(5));  // due before "late" ticks, but not collected
  });
  late->set_Enabled(true);  // on first, due last
  early->set_Enabled(true);
  block_loop(milliseconds(60));
  ASSERT_TRUE(test::run_until(io_, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late", "started in tick"}));
}

TEST_F(IntervalTimerTest, ATimerStoppedByAnEarlierTickOfTheSamePassNeverTicks) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<IntervalTimer>&)> stop;
  };
  const Case kCases[] = {
      {"turned off", [](auto& victim) { victim->set_Enabled(false); }},
      {"destroyed", [](auto& victim) { victim.reset(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    bool stopper_ticked = false;
    int victim_ticks = 0;
    std::unique_ptr<IntervalTimer> stopper, victim;
    stopper = timer(10, [&] {
      stopper_ticked = true;
      stopper->set_Enabled(false);
      c.stop(victim);
    });
    victim = timer(20, [&] { ++victim_ticks; });
    stopper->set_Enabled(true);
    victim->set_Enabled(true);
    block_loop(milliseconds(60));
    ASSERT_TRUE(test::run_until(io_, [&] { return stopper_ticked; }));
    test::run_for(io_, milliseconds(60));
    EXPECT_EQ(victim_ticks, 0);
  }
}

TEST_F(IntervalTimerTest, TurnedOffAfterItFellDueNeverTicks) {
  int ticks = 0;
  auto t = timer(10, [&] { ++ticks; });
  t->set_Enabled(true);
  asio::post(io_, [&] {
    std::this_thread::sleep_for(milliseconds(40));
    t->set_Enabled(false);
  });
  test::run_for(io_, milliseconds(100));
  EXPECT_EQ(ticks, 0);
}

TEST_F(IntervalTimerTest, IntervalZeroNeverTicks) {
  int ticks = 0;
  auto t = timer(
      0, [&] { ++ticks; }, /*enabled=*/true);
  EXPECT_TRUE(t->Enabled());
  test::run_for(io_, milliseconds(50));
  EXPECT_EQ(ticks, 0);
}

TEST_F(IntervalTimerTest, ATickThatThrowsLeavesTheLoopButTheTimersGoOn) {
  int thrown = 0;
  int ticks = 0;
  auto once = timer(
      10,
      [&] {
        if (thrown++ == 0) throw std::runtime_error("tick failed");
      },
      true);
  auto other = timer(
      10, [&] { ++ticks; }, true);
  EXPECT_THROW(io_.run_for(milliseconds(200)), std::runtime_error);
  io_.restart();  // nothing touches the timers in between
  ASSERT_TRUE(test::run_until(
      io_, [&] { return ticks >= 3 && thrown >= 3; }, milliseconds(5000)));
}

}  // namespace
}  // namespace plx
