// The deadlines of the interval timers of one loop, kept together so that the rules of
// platform/timer.h hold across timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <asio/io_context.hpp>

#include "net/asio_alarm.h"
#include "platform/alarm.h"

namespace plx {

// One alarm of the loop waits for the earliest deadline. A pass then collects every due entry, and
// ticks them ordered by deadline, equal deadlines in the order they were started. Each entry's
// next deadline is the first of its phase (start + k x interval) after the moment it ticks, so
// lateness never adds up, and after a stall of several intervals it ticks once, not once for
// every interval missed.
//
// Hold it by std::shared_ptr: a pass keeps the queue alive while it ticks.
class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TimerQueue(asio::io_context& io) : TimerQueue(std::make_unique<AsioAlarm>(io)) {}
  // On another loop, with its alarm.
  explicit TimerQueue(std::unique_ptr<Alarm> alarm) : alarm_(std::move(alarm)) {}
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Ticks `tick` on the loop every `interval` (more than zero), the first one interval from
  // now. Returns the id that stops it; ids grow with every start.
  std::uint64_t start(Clock::duration interval, std::function<void()> tick);
  // Stops the entry `id` at once: no tick of it comes any more, even one already due in the
  // running pass. An unknown id is ignored.
  void stop(std::uint64_t id);

 private:
  struct Entry {
    Clock::time_point deadline;
    Clock::duration interval;
    std::function<void()> tick;
  };

  void arm();
  void pass();

  std::unique_ptr<Alarm> alarm_;
  std::map<std::uint64_t, Entry> entries_;  // by id, which is start order
  std::uint64_t next_id_ = 1;
  std::optional<Clock::time_point> armed_for_;
};

}  // namespace plx
