#include "hostio/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plx::hostio {
namespace {

using ::testing::ElementsAre;

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close_write();
    close(fds[0]);
  }
  void write_all(std::string_view s) {
    ASSERT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void close_write() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// A reader of the pipe on a loop of the test's own that takes everything as it comes,
// unless told to hold: then what was read waits with the reader.
struct Reading {
  explicit Reading(int fd, LineReader::Limits limits = {})
      : reader(
            io, fd, [this] { take(); }, limits) {}

  void take() {
    while (!holding) {
      std::optional<Input> input = reader.take();
      if (!input) return;
      switch (input->kind) {
        case Input::Kind::Line:
          taken.push_back(std::move(input->text));
          break;
        case Input::Kind::TooLong:
          taken.push_back("(too long)");
          break;
        case Input::Kind::End:
          ended = true;
          break;
      }
    }
  }

  // Runs the loop until the end of input has been taken, or 10 s have passed.
  void run_to_end() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < limit) {
      io.run_for(std::chrono::milliseconds(10));
      io.restart();
    }
  }

  asio::io_context io;
  bool holding = false;
  std::vector<std::string> taken;
  bool ended = false;
  LineReader reader;
};

TEST(LineReader, HandsOverLinesInOrderOnTheLoopThenTheEnd) {
  Pipe input;
  Reading r(input.fds[0]);
  input.write_all("first\nsec");
  input.write_all("ond\r\n\n caf\xC3\xA9 \nlast without end");
  input.close_write();
  r.run_to_end();
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.taken, ElementsAre("first", "second", "", " caf\xC3\xA9 ", "last without end"));
}

TEST(LineReader, StopsAtOnceWhileWaitingForInput) {
  asio::io_context io;
  Pipe input;
  bool ready = false;
  std::optional<LineReader> reader;
  reader.emplace(io, input.fds[0], [&] { ready = true; });
  reader.reset();  // joins a thread that waits in poll
  io.run();
  EXPECT_FALSE(ready);
}

TEST(LineReader, ALineOverTheLimitIsSkippedToItsEndAndToldOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> taken;
  };
  const Case kCases[] = {
      {"in one piece", {"short\n0123456789\nafter\n"}, {"short", "(too long)", "after"}},
      {"its end in a later write", {"0123456789", "0123", "4\r\nafter"}, {"(too long)", "after"}},
      {"its tail over the limit again",
       {"0123456789", "0123456789", "\nafter"},
       {"(too long)", "after"}},
      {"a line of exactly the limit", {"01234567\r\n"}, {"01234567"}},
      {"at the end of input", {"ok\n0123456789"}, {"ok", "(too long)"}},
      {"its short tail at the end of input", {"0123456789", "01"}, {"(too long)"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pipe input;
    Reading r(input.fds[0], {.line = 8});
    for (const std::string& w : c.writes) {
      input.write_all(w);
      // Each write apart, as a sender's pieces would come.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    input.close_write();
    r.run_to_end();
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.taken, c.taken);
  }
}

TEST(LineReader, AnEndlessLineCostsNoMoreThanItsLimit) {
  Pipe input;
  Reading r(input.fds[0]);
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t written = 0; written < 3 * LineReader::Limits{}.line; written += chunk.size()) {
    // The pipe holds less than a line: let the reader drain it meanwhile.
    input.write_all(chunk);
  }
  input.write_all("\nnext");
  input.close_write();
  r.run_to_end();
  EXPECT_THAT(r.taken, ElementsAre("(too long)", "next"));
}

TEST(LineReader, ReadsAheadOnlyWhatTheLimitAllowsUntilTheLoopTakesIt) {
  Pipe input;
  ASSERT_GT(fcntl(input.fds[1], F_SETPIPE_SZ, 4096), 0);
  const int pipe_size = fcntl(input.fds[1], F_GETPIPE_SZ);
  ASSERT_EQ(fcntl(input.fds[1], F_SETFL, O_NONBLOCK), 0);
  constexpr std::size_t kReadAhead = 2000;
  Reading r(input.fds[0], {.line = 100, .read_ahead = kReadAhead});
  r.holding = true;
  // What the reader may hold besides the pipe: the read-ahead, the last read and a line.
  const std::size_t most = static_cast<std::size_t>(pipe_size) + kReadAhead + 4096 + 100;
  const std::string line = std::string(49, 'x') + "\n";
  std::size_t written = 0;
  // Writes until the pipe stays full, which it does only once the reader waits for room;
  // bounded in rounds and in bytes.
  for (int round = 0, quiet = 0; round < 2000 && quiet < 20 && written <= most; ++round) {
    bool wrote = false;
    while (written <= most &&
           write(input.fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      written += line.size();
      wrote = true;
    }
    quiet = wrote ? 0 : quiet + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LE(written, most) << "the reader went on reading what the loop did not take";

  r.holding = false;
  asio::post(r.io, [&] { r.take(); });
  input.close_write();
  r.run_to_end();
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.taken.size(), written / line.size()) << "every line, once";
}

}  // namespace
}  // namespace plx::hostio
