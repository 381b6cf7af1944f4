#include "hostio/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <asio/post.hpp>

namespace plx::hostio {

LineReader::LineReader(asio::io_context& io, int fd, std::function<void(std::string)> line,
                       std::function<void()> end)
    : io_(io), line_(std::move(line)), end_(std::move(end)) {
  if (pipe(stop_pipe_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  thread_ = std::thread([this, fd] { run(fd); });
}

LineReader::~LineReader() {
  const char stop = 1;
  while (write(stop_pipe_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void LineReader::run(int fd) {
  std::string pending;
  const auto deliver = [this](std::string text) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    asio::post(io_, [line = line_, text = std::move(text)]() mutable { line(std::move(text)); });
  };
  char buffer[4096];
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // stopped: nothing more is posted
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      deliver(pending.substr(start, lf - start));
    }
    pending.erase(0, start);
    while (pending.size() >= kMaxLine) {
      deliver(pending.substr(0, kMaxLine));
      pending.erase(0, kMaxLine);
    }
  }
  if (!pending.empty()) deliver(std::move(pending));
  asio::post(io_, [end = end_] { end(); });
}

}  // namespace plx::hostio
