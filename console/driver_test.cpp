/*
 * Runs a Driver with a real Session and ContainerForm on a real loop. Tests queue inputs in
 * `source`, a posted pump starts the driver, and the printed lines gather in `out` for comparison.
 */
#include "console/driver.h"

#include <chrono>
#include <deque>
#include <optional>

#include <asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/container_form.h"

namespace plx::console {
namespace {

using ::testing::ElementsAre;

// A console on the real loop; lines come from a source that the test fills, as the reader
// would, and the driver is told from the loop.
struct DriverTest : ::testing::Test {
  // With `end` false the source just runs dry and the driver is left idle instead of finishing.
  void feed(std::initializer_list<const char*> lines, bool end = true) {
    for (const char* l : lines) source.push_back({hostio::Input::Kind::Line, l});
    if (end) source.push_back({hostio::Input::Kind::End, {}});
    asio::post(io, [this] { driver.pump(); });
  }
  // Returns early once the finish callback stops the loop; the ten seconds keep a driver that does
  // not finish from hanging the test.
  void run() { io.run_for(std::chrono::seconds(10)); }

  // The order of these members matters: the form needs io, the session needs the form, and the
  // driver needs io and the session.
  asio::io_context io;
  ContainerForm form{io};
  std::vector<std::string> out;
  Session session{form, [this](const std::string& line) { out.push_back(line); }};
  std::deque<hostio::Input> source;
  int finished = 0;
  Driver driver{io, session,
                [this]() -> std::optional<hostio::Input> {
                  // Tells the driver that nothing has come yet, which is different from an End
                  // input.
                  if (source.empty()) return std::nullopt;
                  hostio::Input input = std::move(source.front());
                  source.pop_front();
                  return input;
                },
                1000,
                [this] {
                  ++finished;
                  io.stop();
                }};
};

TEST_F(DriverTest, RunsLinesInOrderAndFinishesAtTheEndOfInput) {
  feed({"qusername = \"a\"", "? qusername", "nosuch"});
  run();
  EXPECT_THAT(out, ElementsAre("ok", "= \"a\"",
                               "error 438: Object doesn't support this property or method"));
  EXPECT_EQ(finished, 1);
}

TEST_F(DriverTest, WaitHoldsTheLinesBehindItWhileTheLoopRuns) {
  feed({"wait 300", "? qusername"});
  // Something the loop does during the wait prints before the line behind it.
  asio::steady_timer meanwhile(io, std::chrono::milliseconds(20));
  meanwhile.async_wait([this](const std::error_code&) { out.push_back("meanwhile"); });
  const auto start = std::chrono::steady_clock::now();
  run();
  // The clock starts before the loop runs, so the full 300 ms must lie within the measured time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_THAT(out, ElementsAre("meanwhile", "= \"\""));
  EXPECT_EQ(finished, 1);
}

TEST_F(DriverTest, QuitEndsAndTheLinesAfterItAreNeverTaken) {
  feed({"quit", "qusername = \"late\""});
  run();
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(form.control().qusername(), u"");
  // The late assignment and the End input are still queued.
  EXPECT_EQ(source.size(), 2u);
}

TEST_F(DriverTest, ALineTooLongIsOneErrorAndTheLinesAroundItRun) {
  // Queued by hand because feed makes only Line and End inputs; nothing runs until feed posts the
  // pump.
  source.push_back({hostio::Input::Kind::Line, "qusername = \"a\""});
  source.push_back({hostio::Input::Kind::TooLong, {}});
  feed({"? qusername"});
  run();
  EXPECT_THAT(out,
              ElementsAre("ok", "error 5: cannot read a line longer than 1000 bytes: it is skipped",
                          "= \"a\""));
}

TEST_F(DriverTest, DuringAWaitTheLinesBehindItStayWithTheSource) {
  feed({"wait 200", "? qusername"});
  asio::steady_timer meanwhile(io, std::chrono::milliseconds(20));
  std::size_t left = 0;
  // Looks about 20 ms in, well within the 200 ms wait: of three inputs only the wait has been
  // taken.
  meanwhile.async_wait([&](const std::error_code&) { left = source.size(); });
  run();
  EXPECT_EQ(left, 2u) << "the query and the end, not taken during the wait";
  EXPECT_THAT(out, ElementsAre("= \"\""));
}

}  // namespace
}  // namespace plx::console
