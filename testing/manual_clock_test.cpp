/*
 * Checks ManualClock by turning timers on, posting actions and moving time by hand, then comparing
 * a log of "time name" strings with the expected sequence. The fixture holds the clock and the
 * log, while timers live in the test bodies, so they are gone before the clock they refer to. A
 * test whose tick acts on a timer declares that pointer first and captures it by reference, since
 * the timer is assigned only later.
 */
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

  // The entry is logged before `also` runs, so a tick that turns off or destroys a timer is still
  // on record. The name and `also` are captured by value because the tick outlives this call.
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
  // Turned on at 1000, the timer is due at 3222. This advance stops at 3221, one millisecond
  // short, and the next one shows that a deadline equal to the target time fires.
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
  // Time is now 110. Had the second turning on restarted the interval at 50, the tick would be due
  // at 150 and the log would be empty.
  clock.advance(60);
  EXPECT_THAT(ticks, ElementsAre("100 t"));
}

TEST_F(Clock, EqualDeadlinesTickInTheOrderTheTimersWereTurnedOn) {
  auto a = timer("a", 100);
  auto b = timer("b", 100);
  // Turned on in the reverse of creation order, so that an ordering by timer id would fail here.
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
  // The follow-up has a delay of 0 and so is due at 50. It misses the pass that posted it, but the
  // next pass runs it with the clock still at 50.
  clock.post_after(50, [&] {
    ticks.push_back(std::to_string(clock.now()) + " early");
    clock.post_after(0, [&] { ticks.push_back(std::to_string(clock.now()) + " follow-up"); });
  });
  clock.advance(100);
  EXPECT_THAT(ticks, ElementsAre("50 early", "50 follow-up", "100 t", "100 posted"));
  EXPECT_EQ(clock.now(), 100);
}

// A zero interval must stay out of the schedule: working out the next deadline divides by the
// interval.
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

TEST_F(Clock, AfterAStallATimerTicksOnceThenKeepsItsPhase) {
  struct Case {
    const char* name;
    int stalling_tick;  // the tick that keeps the loop busy for 1000 ms; 0 for none
    std::function<void(ManualClock&)> run;
    std::vector<std::string> ticks;
  };
  // In the first case the deadline is already 300 when the tick at 200 stalls to 1200. The late
  // tick then moves it to 300 + (900 / 100 + 1) * 100 = 1300, back on the original phase.
  const Case kCases[] = {
      {"its own second tick keeps the loop busy for ten intervals",
       2,
       [](ManualClock& clock) { clock.advance_to(1450); },
       {"100 t", "200 t", "1200 t", "1300 t", "1400 t"}},
      {"the host keeps the loop busy between two advances",
       0,
       [](ManualClock& clock) {
         clock.advance_to(150);
         clock.stall(1080);  // to 1230
         clock.advance(0);
         clock.advance_to(1350);
       },
       {"100 t", "1230 t", "1300 t"}},
      {"a stall that ends on a deadline",
       0,
       [](ManualClock& clock) {
         clock.advance_to(250);
         // The late tick for 300 runs at 500 and moves the deadline to 600, so the one due at 500
         // exactly is not fired as well.
         clock.stall(250);  // to 500
         clock.advance_to(650);
       },
       {"100 t", "200 t", "500 t", "600 t"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ManualClock own;
    std::vector<std::string> seen;
    auto t = own.make_timer(100, [&] {
      seen.push_back(std::to_string(own.now()) + " t");
      if (static_cast<int>(seen.size()) == c.stalling_tick) own.stall(1000);
    });
    t->set_Enabled(true);
    c.run(own);
    EXPECT_EQ(seen, c.ticks);
  }
}

// The advance aims at 100, but the first action stalls to 600. The action due at 300 therefore
// runs within the same advance, while the one due at 700 waits.
TEST_F(Clock, ActionsPostedForTheTimeOfAStallRunOnceEachInDeadlineOrderWhenItEnds) {
  clock.post_after(300, [&] { ticks.push_back(std::to_string(clock.now()) + " second"); });
  clock.post_after(100, [&] {
    ticks.push_back(std::to_string(clock.now()) + " first");
    clock.stall(500);
  });
  clock.post_after(700, [&] { ticks.push_back(std::to_string(clock.now()) + " after"); });
  clock.advance_to(100);
  EXPECT_THAT(ticks, ElementsAre("100 first", "600 second"))
      << "the stall ends inside the advance, and what fell due fires at once";
  clock.advance_to(700);
  EXPECT_THAT(ticks, ElementsAre("100 first", "600 second", "700 after"));
}

// The clock calls a copy of the tick, so the closure survives the reset, and the destructor takes
// the timer out of the clock's map before the next pass looks.
TEST_F(Clock, ATimerDestroyedInsideItsOwnTickIsNotTouchedAgain) {
  std::unique_ptr<Timer> t;
  t = timer("t", 100, [&] { t.reset(); });
  t->set_Enabled(true);
  clock.advance(300);
  EXPECT_THAT(ticks, ElementsAre("100 t"));
}

}  // namespace
}  // namespace plx::testing
