// Feeds the lines that arrive on the loop to a session one at a time: a `wait` holds the lines
// behind it while the loop goes on (so events print meanwhile), `quit` or the end of input
// finishes.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "console/session.h"

namespace plx::console {

class Driver {
 public:
  // `finished` runs once, on the loop, after quit or after the last line before the end of
  // input; lines after quit are not run.
  Driver(asio::io_context& io, Session& session, std::function<void()> finished);

  void line(std::string text);
  void end_of_input();

 private:
  void pump();

  Session& session_;
  std::function<void()> finished_;
  std::deque<std::optional<std::string>> queue_;  // nullopt: the end of input
  asio::steady_timer timer_;
  bool waiting_ = false;
  bool done_ = false;
};

}  // namespace plx::console
