#include "console/driver.h"

#include <chrono>

#include <asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/container_form.h"

namespace plx::console {
namespace {

using ::testing::ElementsAre;

// A console on the real loop; lines are handed in as the reader would, from the loop.
struct DriverTest : ::testing::Test {
  void feed(std::initializer_list<const char*> lines, bool end = true) {
    for (const char* l : lines) asio::post(io, [this, l] { driver.line(l); });
    if (end) asio::post(io, [this] { driver.end_of_input(); });
  }
  void run() { io.run_for(std::chrono::seconds(10)); }

  asio::io_context io;
  ContainerForm form{io};
  std::vector<std::string> out;
  Session session{form, [this](const std::string& line) { out.push_back(line); }};
  int finished = 0;
  Driver driver{io, session, [this] {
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
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_THAT(out, ElementsAre("meanwhile", "= \"\""));
  EXPECT_EQ(finished, 1);
}

TEST_F(DriverTest, QuitEndsAndTheLinesAfterItNeverRun) {
  feed({"quit", "qusername = \"late\""});
  run();
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(form.control().qusername(), u"");
}

}  // namespace
}  // namespace plx::console
