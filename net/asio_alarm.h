// platform/alarm.h on an asio::io_context. Header-only, so that the mail components, which
// run on asio without the rest of net/, use the same one.
#pragma once

#include <memory>
#include <system_error>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "platform/alarm.h"

namespace plx {

class AsioAlarm final : public Alarm {
 public:
  explicit AsioAlarm(asio::io_context& io) : timer_(io) {}

  // A wait cancelled or replaced may still complete without an error once its expiry was
  // queued: each wait has a number, and only the last one set rings.
  void set(Clock::time_point when, std::function<void()> ring) override {
    const std::uint64_t wait = ++*wait_;
    timer_.expires_at(when);
    timer_.async_wait([count = std::weak_ptr<std::uint64_t>(wait_), wait,
                       ring = std::move(ring)](const std::error_code& ec) {
      const auto current = count.lock();
      if (ec || !current || *current != wait) return;
      ring();
    });
  }
  void cancel() override {
    ++*wait_;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<std::uint64_t> wait_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace plx
