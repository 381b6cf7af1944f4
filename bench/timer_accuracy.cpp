/*
 * Runs an interval timer and a plain asio timer side by side on one io_context while a job that
 * posts itself again keeps the loop spinning. Each tick's lateness is measured against the same
 * ideal points, counted from one start time, so that small delays that add up show as drift. When
 * both have enough ticks, the worst lateness and the drift of each go into the figure.
 */
#include "bench/timer_accuracy.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "components/interval_timer.h"
#include "net/timer_queue.h"

namespace plx::bench {
namespace {

using Clock = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

constexpr std::int32_t kIntervalMs = 2222;

struct Lateness {
  double worst = 0;  // ms
  double drift = 0;  // last tick's lateness minus the first's, ms

  static Lateness of(const std::vector<double>& late) {
    // Ticks late by 1, 3 and 2 ms give a worst of 3 and a drift of 2 - 1 = 1.
    return {*std::max_element(late.begin(), late.end()), late.back() - late.front()};
  }
};

}  // namespace

Figure timer_accuracy(int ticks) {
  asio::io_context io;
  const Clock::time_point start = Clock::now();
  const auto due = [&](std::size_t n) {
    return start + std::chrono::milliseconds(kIntervalMs) * n;
  };

  std::vector<double> parlix_late;
  auto queue = std::make_shared<TimerQueue>(io);
  IntervalTimer timer(queue, kIntervalMs, true, [&] {
    // The size before the push is the number of ticks seen so far, so one more is the number of
    // this tick.
    parlix_late.push_back(ms(Clock::now() - due(parlix_late.size() + 1)).count());
  });

  std::vector<double> raw_late;
  asio::steady_timer raw(io);
  std::function<void()> wait_raw = [&] {
    // An absolute expiry, not a delay from now, keeps one late tick from pushing back the next.
    raw.expires_at(due(raw_late.size() + 1));
    raw.async_wait([&](const std::error_code& ec) {
      if (ec) return;
      raw_late.push_back(ms(Clock::now() - due(raw_late.size() + 1)).count());
      if (raw_late.size() < static_cast<std::size_t>(ticks)) wait_raw();
    });
  };
  wait_raw();

  const auto finished = [&] {
    return parlix_late.size() >= static_cast<std::size_t>(ticks) &&
           raw_late.size() >= static_cast<std::size_t>(ticks);
  };
  std::function<void()> busy = [&] {
    const auto until = Clock::now() + std::chrono::milliseconds(1);
    while (Clock::now() < until) {
    }
    // Posting again instead of looping lets the loop run timer handlers between two slices.
    if (!finished()) asio::post(io, busy);
  };
  asio::post(io, busy);
  // Two intervals to spare: 5 ticks get 7 x 2222 = 15554 ms.
  io.run_for(std::chrono::milliseconds(kIntervalMs) * (ticks + 2));
  timer.set_Enabled(false);
  if (!finished()) return at_most("timer accuracy", "ticks missing", "", 1e9, 1);

  const Lateness p = Lateness::of(parlix_late);
  const Lateness r = Lateness::of(raw_late);
  Figure f = at_most(
      "timer: latest of " + std::to_string(ticks) + " ticks of 2222 ms, busy loop (ratio: ms late)",
      with_unit(p.worst, 2, "ms") + ", drift " + with_unit(p.drift, 2, "ms"),
      "asio timer " + with_unit(r.worst, 2, "ms") + ", drift " + with_unit(r.drift, 2, "ms"),
      p.worst, 5);
  f.goal += " ms late";
  return f;
}

}  // namespace plx::bench
