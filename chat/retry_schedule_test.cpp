/*
 * Drives the retry schedule with made-up time points, so that minutes of waiting cost no real
 * time, and checks the ordinals by a table.
 */
#include "chat/retry_schedule.h"

#include <gtest/gtest.h>

namespace plx::chat {
namespace {

using namespace std::chrono_literals;
using Clock = RetrySchedule::Clock;

TEST(RetryScheduleTest, PausesGrowToAMinuteWithinTheBound) {
  RetrySchedule schedule(10min);
  Clock::time_point now{};
  std::vector<std::chrono::seconds> pauses;
  while (const auto pause = schedule.failed(now)) {
    pauses.push_back(*pause);
    now += *pause;
    // Stops the test if the schedule never ends.
    ASSERT_LT(pauses.size(), 100u);
  }
  ASSERT_GE(pauses.size(), 6u);
  EXPECT_EQ(std::vector(pauses.begin(), pauses.begin() + 6),
            (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s}));
  // The last pause ends at the bound, not past it; the failure there ends the series.
  EXPECT_EQ(now - Clock::time_point{}, 10min);
  // The pauses are 5, 10, 20 and 40 s, eight of 60 s and a last one of 45 s: 13 in all, making 600
  // s. The failure at the bound is the 14th, and next_try adds one more, hence plus 2.
  EXPECT_EQ(schedule.next_try(), static_cast<int>(pauses.size()) + 2);
}

TEST(RetryScheduleTest, ABoundOfZeroTriesNothingAgain) {
  RetrySchedule schedule(0s);
  EXPECT_EQ(schedule.failed(Clock::time_point{}), std::nullopt);
}

TEST(RetryScheduleTest, ASuccessStartsANewSeries) {
  RetrySchedule schedule(30s);
  Clock::time_point now{};
  EXPECT_EQ(schedule.failed(now), 5s);
  // The second pause would be 10 s, but 5 of the 30 s are left.
  EXPECT_EQ(schedule.failed(now + 25s), 5s);  // clipped to what the bound leaves
  EXPECT_EQ(schedule.failed(now + 30s), std::nullopt);
  schedule.worked();
  EXPECT_EQ(schedule.next_try(), 1);
  EXPECT_EQ(schedule.failed(now + 1h), 5s);
  EXPECT_EQ(schedule.next_try(), 2);
}

TEST(RetryScheduleTest, Ordinals) {
  // 11, 12, 13 and 112 take "th" despite their last digit, while 21 goes back to "st".
  const std::pair<int, const char*> kCases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},
                                                {4, "4th"},   {11, "11th"}, {12, "12th"},
                                                {13, "13th"}, {21, "21st"}, {112, "112th"}};
  for (const auto& [n, text] : kCases) EXPECT_EQ(ordinal(n), text) << n;
}

}  // namespace
}  // namespace plx::chat
