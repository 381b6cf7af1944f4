// When a mail request that failed for now is tried again: after a pause that grows with each
// failure (5 s, 10 s, 20 s, 40 s, then every 60 s), for as long as the bound allows, counted
// from the first failure of the series.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace plx::chat {

class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RetrySchedule(std::chrono::seconds bound) : bound_(bound) {}

  // A failure at `now`: the pause before the next try, never past the bound; nothing when the
  // bound is spent and the request is not tried again.
  std::optional<std::chrono::seconds> failed(Clock::time_point now);
  // The request worked: the next failure starts a new series.
  void worked() { failures_ = 0; }
  // The number of the next try: 2 after the first failure.
  int next_try() const { return failures_ + 1; }

 private:
  std::chrono::seconds bound_;
  int failures_ = 0;
  Clock::time_point first_;
};

// "1st", "2nd", "3rd", "4th", "11th", "21st".
std::string ordinal(int n);

}  // namespace plx::chat
