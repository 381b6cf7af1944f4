// Reads lines from a file descriptor on a thread of its own, so that the loop never blocks on
// input, and reads ahead only a bounded amount: the loop takes each line when it is ready for
// it, and the thread waits while what it has read and the loop has not taken is at the limit.
// Works for terminals, pipes and plain files alike.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <asio/io_context.hpp>

namespace plx::hostio {

struct Input {
  enum class Kind {
    Line,     // `text`: a line without its LF (and without a CR before it)
    TooLong,  // a line longer than the limit, skipped up to its line end
    End,      // the end of input, or a read error; nothing comes after it
  };
  Kind kind = Kind::Line;
  std::string text;
};

struct ReadLimits {
  // The longest line in bytes, without its line end.
  std::size_t line = 1 << 20;
  // How much may wait read and not yet taken, in bytes, each line counting
  // LineReader::kLineCost more.
  std::size_t read_ahead = 4 << 20;
};

class LineReader {
 public:
  using Limits = ReadLimits;
  // What a waiting line costs besides its text, so that empty lines are bounded too.
  static constexpr std::size_t kLineCost = 64;

  // Starts reading `fd`. `ready()` is posted to `io` when input has come while the loop had
  // taken everything before it (take() returned nothing): then the loop takes it with take().
  // A last line without LF counts as a line. Nothing runs once the reader is destroyed.
  LineReader(asio::io_context& io, int fd, std::function<void()> ready, Limits limits = {});
  // Stops reading at once, also while a read waits for input or the reader for room.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // On the loop: the next input in order, or nothing while none has come.
  std::optional<Input> take();

  const Limits& limits() const { return limits_; }

 private:
  // What the thread and the loop share.
  struct Shared {
    std::mutex mutex;
    std::condition_variable room;  // the loop took some, or the reader is stopping
    std::deque<Input> waiting;
    std::size_t waiting_cost = 0;
    bool ready_posted = false;  // from posting ready() until take() finds nothing
    bool stopping = false;
  };

  void run(int fd);
  // Waits while the read-ahead is used up; false once the reader is stopping.
  bool wait_for_room();
  void hand_over(Input input);

  asio::io_context& io_;
  std::function<void()> ready_;
  Limits limits_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace plx::hostio
