/*
 * A thread polls the descriptor beside a stop pipe, cuts what it reads into lines and queues them
 * under a mutex; the event loop pops them one at a time. The thread checks the queue's cost before
 * each read, and each take lowers that cost and wakes it. One posted callback covers all input
 * until a take finds the queue empty, so the loop has to take down to that point before another is
 * posted.
 */
#include "hostio/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <asio/post.hpp>

#include "platform/line_splitter.h"

namespace plx::hostio {
namespace {

// The lines of the input: a line over the limit is dropped as it comes and reported once, as
// TooLong, when its end arrives.
class Lines {
 public:
  explicit Lines(std::size_t limit) : splitter_(limit) {}

  void add(std::string_view bytes) { splitter_.add(bytes); }

  // With a limit of 8, "0123456789" overflows and sets skipping_; when "01234\r\n" follows, the
  // splitter yields that tail as a line, and it comes out as the one TooLong.
  std::optional<Input> next() {
    if (const std::optional<SplitLine> line = splitter_.next()) {
      // The end of a line whose start was dropped.
      if (std::exchange(skipping_, false)) return Input{Input::Kind::TooLong, {}};
      return Input{Input::Kind::Line, std::string(line->text)};
    }
    if (!splitter_.overflowed()) return std::nullopt;
    skipping_ = !splitter_.drop_line();
    if (skipping_) return std::nullopt;
    return Input{Input::Kind::TooLong, {}};
  }

  // What came after the last line end, once the input has ended.
  std::optional<Input> last() {
    // A dropped line's tail can be short enough to pass for a line, so skipping_ is asked first.
    if (skipping_ || splitter_.overflowed()) return Input{Input::Kind::TooLong, {}};
    if (const std::optional<std::string_view> rest = splitter_.last()) {
      return Input{Input::Kind::Line, std::string(*rest)};
    }
    return std::nullopt;
  }

 private:
  LineSplitter splitter_;
  bool skipping_ = false;  // the line at the front went past the limit; its end is awaited
};

}  // namespace

LineReader::LineReader(asio::io_context& io, int fd, std::function<void()> ready, Limits limits)
    : io_(io), ready_(std::move(ready)), limits_(limits) {
  if (pipe(stop_pipe_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  thread_ = std::thread([this, fd] { run(fd); });
}

LineReader::~LineReader() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  // The thread may sleep in two places: this ends a wait for room, the byte written below ends a
  // poll.
  shared_->room.notify_all();
  const char stop = 1;
  while (write(stop_pipe_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  // The pipe is closed only after the join, since the thread may still be polling it.
  thread_.join();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::optional<Input> LineReader::take() {
  std::optional<Input> input;
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->waiting.empty()) {
      // Cleared under the lock that saw the queue empty, so input queued later posts ready()
      // again.
      shared_->ready_posted = false;
      return std::nullopt;
    }
    input = std::move(shared_->waiting.front());
    shared_->waiting.pop_front();
    shared_->waiting_cost -= input->text.size() + kLineCost;
  }
  shared_->room.notify_one();
  return input;
}

bool LineReader::wait_for_room() {
  std::unique_lock lock(shared_->mutex);
  shared_->room.wait(
      lock, [&] { return shared_->stopping || shared_->waiting_cost < limits_.read_ahead; });
  return !shared_->stopping;
}

// Does not wait for room, so one read can overshoot the limit: 4096 bare LFs add 4096 * 64 =
// 262144.
void LineReader::hand_over(Input input) {
  const std::lock_guard lock(shared_->mutex);
  shared_->waiting_cost += input.text.size() + kLineCost;
  shared_->waiting.push_back(std::move(input));
  if (std::exchange(shared_->ready_posted, true)) return;
  // The weak pointer expires with the reader, so a callback still queued then does nothing.
  asio::post(io_, [shared = std::weak_ptr<Shared>(shared_), ready = ready_] {
    if (!shared.expired()) ready();
  });
}

void LineReader::run(int fd) {
  Lines lines(limits_.line);
  char buffer[4096];
  while (true) {
    if (!wait_for_room()) return;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // stopped: nothing more is handed over
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    lines.add(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (std::optional<Input> input = lines.next()) hand_over(std::move(*input));
  }
  if (std::optional<Input> rest = lines.last()) hand_over(std::move(*rest));
  hand_over({Input::Kind::End, {}});
}

}  // namespace plx::hostio
