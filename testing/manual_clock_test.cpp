#include "testing/manual_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plx::testing {
namespace {

using ::testing::ElementsAre;

struct Clock : ::testing::Test {
  ManualClock clock;
  std::vector<std::string> ticks;

  std::unique_ptr<Timer> timer(const std::string& name, std::int32_t interval,
                               std::function<void()> also = {}) {
    return clock.make_timer(interval, [this, name, also] {
      ticks.push_back(std::to_string(clock.now()) + " " + name);
      if (also) also();
    });
  }
};

TEST_F(Clock, FirstTickOneIntervalAfterTurningOnThenEveryInterval) {
  auto t = timer("t", 2222);
  clock.advance(1000);
  EXPECT_FALSE(t->Enabled());
  t->set_Enabled(true);
  clock.advance(2221);
  EXPECT_TRUE(ticks.empty());
  clock.advance(1);
  clock.advance(4444);
  EXPECT_THAT(ticks, ElementsAre("3222 t", "5444 t", "7666 t"));
}

TEST_F(Clock, TurningOnARunningTimerKeepsItsPhase) {
  auto t = timer("t", 100);
  t->set_Enabled(true);
  clock.advance(50);
  t->set_Enabled(true);
  clock.advance(60);
  EXPECT_THAT(ticks, ElementsAre("100 t"));
}

TEST_F(Clock, EqualDeadlinesTickInTheOrderTheTimersWereTurnedOn) {
  auto a = timer("a", 100);
  auto b = timer("b", 100);
  b->set_Enabled(true);
  a->set_Enabled(true);
  clock.advance(200);
  EXPECT_THAT(ticks, ElementsAre("100 b", "100 a", "200 b", "200 a"));
}

TEST_F(Clock, DueTimersAreCollectedBeforeAnyTicksAndOffMeansNoStaleTick) {
  std::unique_ptr<Timer> b;
  auto a = timer("a", 100, [&] { b->set_Enabled(false); });
  b = timer("b", 100);
  a->set_Enabled(true);
  b->set_Enabled(true);
  clock.advance(100);
  EXPECT_THAT(ticks, ElementsAre("100 a")) << "b was due but turned off before its turn";
}

TEST_F(Clock, TimerTurnedOnInsideATickWaitsForALaterPass) {
  std::unique_ptr<Timer> b = timer("b", 50);
  auto a = timer("a", 100, [&] { b->set_Enabled(true); });
  a->set_Enabled(true);
  clock.advance(150);
  EXPECT_THAT(ticks, ElementsAre("100 a", "150 b"));
}

TEST_F(Clock, ATimerTurnsItselfOffFromItsOwnTick) {
  std::unique_ptr<Timer> t;
  t = timer("t", 10, [&] { t->set_Enabled(false); });
  t->set_Enabled(true);
  clock.advance(100);
  EXPECT_THAT(ticks, ElementsAre("10 t"));
}

TEST_F(Clock, PostedActionsTakeTheirPlaceAmongTheTicks) {
  auto t = timer("t", 100);
  t->set_Enabled(true);
  clock.post_after(100, [&] { ticks.push_back(std::to_string(clock.now()) + " posted"); });
  clock.post_after(50, [&] {
    ticks.push_back(std::to_string(clock.now()) + " early");
    clock.post_after(0, [&] { ticks.push_back(std::to_string(clock.now()) + " follow-up"); });
  });
  clock.advance(100);
  EXPECT_THAT(ticks, ElementsAre("50 early", "50 follow-up", "100 t", "100 posted"));
  EXPECT_EQ(clock.now(), 100);
}

TEST_F(Clock, AnIntervalOfZeroNeverTicks) {
  auto t = timer("t", 0);
  t->set_Enabled(true);
  clock.advance(1000);
  EXPECT_TRUE(t->Enabled());
  EXPECT_TRUE(ticks.empty());
}

TEST_F(Clock, ATimerDestroyedByAnEarlierTickOfThePassIsSkipped) {
  std::unique_ptr<Timer> b;
  auto a = timer("a", 100, [&] { b.reset(); });
  b = timer("b", 100);
  a->set_Enabled(true);
  b->set_Enabled(true);
  clock.advance(100);
  EXPECT_THAT(ticks, ElementsAre("100 a"));
}

}  // namespace
}  // namespace plx::testing
