/*
 * Computes the pauses between tries of a failing request within a time bound, and writes ordinals
 * for numbering the tries.
 */
#include "chat/retry_schedule.h"

#include <algorithm>

namespace plx::chat {

std::optional<std::chrono::seconds> RetrySchedule::failed(Clock::time_point now) {
  if (failures_ == 0) first_ = now;
  ++failures_;
  // Rounded down to whole seconds, so less than one second left counts as spent.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(first_ + bound_ - now);
  if (left <= std::chrono::seconds(0)) return std::nullopt;
  constexpr std::chrono::seconds kFirst{5}, kLongest{60};
  std::chrono::seconds pause = kFirst;
  // The fifth failure doubles 5 four times to 80, which the min below cuts to 60.
  for (int i = 1; i < failures_ && pause < kLongest; ++i) pause *= 2;
  return std::min({pause, kLongest, left});
}

std::string ordinal(int n) {
  const int tens = n % 100, ones = n % 10;
  const char* suffix = "th";
  if (tens < 11 || tens > 13) {
    if (ones == 1) suffix = "st";
    if (ones == 2) suffix = "nd";
    if (ones == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

}  // namespace plx::chat
