// The brake on guessing passwords, on a clock of the test's own.
#include <gtest/gtest.h>

#include "maildrop/login_brake.h"

namespace plx::maildrop {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct Brake {
  explicit Brake(std::size_t addresses = 100)
      : brake({.first = 1s, .longest = 30s, .addresses = addresses}, [this] { return now; }) {}
  LoginBrake::Clock::time_point now{};
  LoginBrake brake;
};

TEST(LoginBrakeTest, EachFailureInARowDoublesTheWaitOfTheNextLoginUpToTheLongest) {
  Brake b;
  EXPECT_EQ(b.brake.wait("10.0.0.7"), 0ms);
  const milliseconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (const milliseconds wait : expected) {
    b.brake.failed("10.0.0.7");
    EXPECT_EQ(b.brake.wait("10.0.0.7"), wait);
    b.now += wait;  // the next guess comes as soon as it may
  }
  EXPECT_EQ(b.brake.wait("10.0.0.7"), 0ms);
  EXPECT_EQ(b.brake.wait("10.0.0.8"), 0ms);  // others are not slowed
  b.now += 400ms;
  b.brake.failed("10.0.0.7");
  EXPECT_EQ(b.brake.wait("10.0.0.7"), 30s);
  b.now += 10s;
  EXPECT_EQ(b.brake.wait("10.0.0.7"), 20s);  // a login that comes meanwhile waits what is left
}

TEST(LoginBrakeTest, AnAddressQuietForTwiceTheLongestWaitIsForgotten) {
  Brake b;
  for (int i = 0; i < 6; ++i) b.brake.failed("10.0.0.7");
  b.now += 59s;
  EXPECT_EQ(b.brake.wait("10.0.0.7"), 0ms);
  b.brake.failed("10.0.0.7");
  EXPECT_EQ(b.brake.wait("10.0.0.7"), 30s);  // still counted
  b.now += 60s;
  b.brake.failed("10.0.0.7");
  EXPECT_EQ(b.brake.wait("10.0.0.7"), 1s);  // a first failure again
}

TEST(LoginBrakeTest, TheTableOfAddressesIsBoundedAndTheQuietestMakesRoom) {
  Brake b(3);
  for (const char* client : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    b.brake.failed(client);
    b.now += 1ms;
  }
  b.brake.failed("10.0.0.1");  // now the latest of the three
  b.brake.failed("10.0.0.4");
  EXPECT_EQ(b.brake.wait("10.0.0.2"), 0ms);  // made room
  EXPECT_GT(b.brake.wait("10.0.0.1"), 0ms);
  EXPECT_GT(b.brake.wait("10.0.0.3"), 0ms);
  EXPECT_GT(b.brake.wait("10.0.0.4"), 0ms);
}

}  // namespace
}  // namespace plx::maildrop
