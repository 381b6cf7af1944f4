#include "console/driver.h"

namespace plx::console {

Driver::Driver(asio::io_context& io, Session& session, std::function<void()> finished)
    : session_(session), finished_(std::move(finished)), timer_(io) {}

void Driver::line(std::string text) {
  queue_.emplace_back(std::move(text));
  pump();
}

void Driver::end_of_input() {
  queue_.emplace_back(std::nullopt);
  pump();
}

void Driver::pump() {
  while (!waiting_ && !done_ && !queue_.empty()) {
    std::optional<std::string> text = std::move(queue_.front());
    queue_.pop_front();
    if (!text) {
      done_ = true;
      finished_();
      return;
    }
    const Session::Next next = session_.execute(*text);
    if (next.step == Session::Next::Step::Quit) {
      done_ = true;
      finished_();
      return;
    }
    if (next.step == Session::Next::Step::Wait) {
      waiting_ = true;
      timer_.expires_after(std::chrono::milliseconds(next.milliseconds));
      timer_.async_wait([this](const std::error_code& ec) {
        if (ec == asio::error::operation_aborted) return;  // the driver is gone
        waiting_ = false;
        pump();
      });
    }
  }
}

}  // namespace plx::console
