// Runs the input of the console on a session one line at a time, taking each line when the
// session is ready for it: a `wait` leaves the lines behind it with their source while the loop
// goes on (so events print meanwhile), `quit` or the end of input finishes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "console/session.h"
#include "hostio/line_reader.h"

namespace plx::console {

class Driver {
 public:
  // The next input, or nothing while none has come (hostio::LineReader::take).
  using Source = std::function<std::optional<hostio::Input>()>;

  // `line_limit` is the source's longest line, named in the error for a longer one.
  // `finished` runs once, on the loop, after quit or after the last line before the end of
  // input; lines after quit are not taken.
  Driver(asio::io_context& io, Session& session, Source source, std::size_t line_limit,
         std::function<void()> finished);

  // Runs what the source holds, up to a wait, quit or the end; call it when input has come.
  void pump();

 private:
  Session& session_;
  Source source_;
  std::size_t line_limit_;
  std::function<void()> finished_;
  asio::steady_timer timer_;
  bool waiting_ = false;
  bool done_ = false;
};

}  // namespace plx::console
