#include "hostio/line_reader.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

// Runs the loop until the end of input has been handed over, or 10 s have passed.
void run_to_end(asio::io_context& io, const bool& ended) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended && std::chrono::steady_clock::now() < limit) {
    io.run_for(std::chrono::milliseconds(10));
    io.restart();
  }
}

TEST(LineReader, HandsOverLinesInOrderOnTheLoopThenTheEnd) {
  asio::io_context io;
  Pipe input;
  std::vector<std::string> lines;
  bool ended = false;
  LineReader reader(
      io, input.fds[0], [&](std::string l) { lines.push_back(std::move(l)); },
      [&] { ended = true; });
  input.write_all("first\nsec");
  input.write_all("ond\r\n\n caf\xC3\xA9 \nlast without end");
  input.close_write();
  run_to_end(io, ended);
  EXPECT_TRUE(ended);
  EXPECT_THAT(lines, ElementsAre("first", "second", "", " caf\xC3\xA9 ", "last without end"));
}

TEST(LineReader, StopsAtOnceWhileWaitingForInput) {
  asio::io_context io;
  Pipe input;
  bool ended = false;
  std::optional<LineReader> reader;
  reader.emplace(
      io, input.fds[0], [](std::string) {}, [&] { ended = true; });
  reader.reset();  // joins a thread that waits in poll
  io.run();
  EXPECT_FALSE(ended);
}

TEST(LineReader, CutsAnEndlessLineIntoBoundedPieces) {
  asio::io_context io;
  Pipe input;
  std::vector<std::size_t> sizes;
  bool ended = false;
  LineReader reader(
      io, input.fds[0], [&](std::string l) { sizes.push_back(l.size()); }, [&] { ended = true; });
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t written = 0; written < LineReader::kMaxLine + 10; written += chunk.size()) {
    // The pipe holds less than a line: let the reader drain it meanwhile.
    input.write_all(chunk);
  }
  input.close_write();
  run_to_end(io, ended);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], LineReader::kMaxLine);
  EXPECT_EQ(sizes[1], 64u * 1024);
}

}  // namespace
}  // namespace plx::hostio
