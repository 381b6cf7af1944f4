#include "hostio/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <asio/post.hpp>

#include "platform/line_splitter.h"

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
  LineSplitter lines(kMaxLine);
  const auto deliver = [this](std::string_view text) {
    asio::post(io_, [line = line_, text = std::string(text)]() mutable { line(std::move(text)); });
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
    lines.add(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (true) {
      if (const auto line = lines.next()) {
        deliver(line->text);
      } else if (lines.overflowed()) {
        deliver(lines.take_piece());
      } else {
        break;
      }
    }
  }
  if (const auto rest = lines.last()) deliver(*rest);
  asio::post(io_, [end = end_] { end(); });
}

}  // namespace plx::hostio
