/*
 * Pulls inputs one at a time and hands them to the session until the source is empty, a wait
 * begins or the input ends.
 */
#include "console/driver.h"

namespace plx::console {

Driver::Driver(asio::io_context& io, Session& session, Source source, std::size_t line_limit,
               std::function<void()> finished)
    : session_(session),
      source_(std::move(source)),
      line_limit_(line_limit),
      finished_(std::move(finished)),
      timer_(io) {}

void Driver::pump() {
  // During a wait this returns at once, so newly arrived input cannot overtake the wait.
  while (!waiting_ && !done_) {
    const std::optional<hostio::Input> input = source_();
    if (!input) return;
    Session::Next next;
    switch (input->kind) {
      case hostio::Input::Kind::End:
        // The end of input takes the same way out as quit.
        next.step = Session::Next::Step::Quit;
        break;
      case hostio::Input::Kind::TooLong:
        session_.refuse_long_line(line_limit_);
        break;
      case hostio::Input::Kind::Line:
        next = session_.execute(input->text);
        break;
    }
    if (next.step == Session::Next::Step::Quit) {
      done_ = true;
      finished_();
      return;
    }
    if (next.step == Session::Next::Step::Wait) {
      waiting_ = true;
      timer_.expires_after(std::chrono::milliseconds(next.milliseconds));
      timer_.async_wait([this](const std::error_code& ec) {
        // Must come before any member is touched: destroying the timer cancels the wait, and this
        // handler still runs.
        if (ec == asio::error::operation_aborted) return;  // the driver is gone
        waiting_ = false;
        pump();
      });
    }
  }
}

}  // namespace plx::console
