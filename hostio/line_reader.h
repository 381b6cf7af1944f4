// Reads lines from a file descriptor on a thread of its own and hands each one to the loop, so
// that the loop never blocks on input. Works for terminals, pipes and plain files alike.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include <asio/io_context.hpp>

namespace plx::hostio {

class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;

  // Posts `line(text)` to `io` for every line read from `fd` (without its LF, and without a CR
  // before it), then `end()` once at the end of input or on a read error. A last line without
  // LF counts as a line; a line longer than kMaxLine comes in pieces of kMaxLine bytes, so that
  // memory stays bounded. Nothing is posted once the reader is being destroyed; what was posted
  // before runs with copies of `line` and `end`.
  LineReader(asio::io_context& io, int fd, std::function<void(std::string)> line,
             std::function<void()> end);
  // Stops reading at once, also while a read waits for input.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

 private:
  void run(int fd);

  asio::io_context& io_;
  std::function<void(std::string)> line_;
  std::function<void()> end_;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace plx::hostio
