#include "net/arrival_queue.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

namespace plx {
namespace {

// Each setup waits on a socket that is open but never connected: the loop does not run, so no
// setup ends on its own, and one that gave way is told by its closed socket.
class ArrivalQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<LinkSetup> arrive() {
    asio::ip::tcp::socket socket(io_);
    socket.open(asio::ip::tcp::v4());
    auto setup = LinkSetup::accept(std::make_shared<SocketConnection>(std::move(socket)),
                                   LinkSecurity::offer, nullptr,
                                   [](LinkSetup::Outcome, const std::error_code&) {
                                     ADD_FAILURE() << "a setup ended on its own";
                                   });
    setups_.push_back(setup);
    return setup;
  }

  // The indexes, in order of arrival, of the setups whose connection was closed.
  std::set<std::size_t> closed() const {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < setups_.size(); ++i) {
      if (!setups_[i]->connection()->socket.is_open()) out.insert(i);
    }
    return out;
  }

  asio::io_context io_;
  std::vector<std::shared_ptr<LinkSetup>> setups_;
};

TEST_F(ArrivalQueueTest, AtTheBoundTheOldestGivesWayAndASetupDoneFreesItsPlace) {
  constexpr std::size_t kBound = ArrivalQueue::kBound;
  struct Step {
    enum { arrive, done, cancel_all } what;
    std::size_t n;  // arrive: how many; done: the index of the setup
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::set<std::size_t> closed;
    std::size_t size;
  };
  const Case kCases[] = {
      {"up to the bound all wait", {{Step::arrive, kBound}}, {}, kBound},
      {"one past the bound: the oldest gives way", {{Step::arrive, kBound + 1}}, {0}, kBound},
      {"three past: the three oldest, oldest first",
       {{Step::arrive, kBound + 3}},
       {0, 1, 2},
       kBound},
      {"a setup done frees its place",
       {{Step::arrive, kBound}, {Step::done, 5}, {Step::arrive, 1}},
       {},
       kBound},
      {"a setup done frees its place, and the oldest left is next to give way",
       {{Step::arrive, kBound}, {Step::done, 0}, {Step::arrive, 2}},
       {1},
       kBound},
      {"one that gave way and then ends frees no place",
       {{Step::arrive, kBound + 1}, {Step::done, 0}, {Step::arrive, 1}},
       {0, 1},
       kBound},
      {"cancel_all closes every one", {{Step::arrive, 3}, {Step::cancel_all, 0}}, {0, 1, 2}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setups_.clear();
    ArrivalQueue queue;
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Step::arrive:
          for (std::size_t i = 0; i < step.n; ++i) queue.push(arrive());
          break;
        case Step::done:
          queue.remove(setups_[step.n]);
          break;
        case Step::cancel_all:
          queue.cancel_all();
          break;
      }
    }
    EXPECT_EQ(closed(), c.closed);
    EXPECT_EQ(queue.size(), c.size);
    queue.cancel_all();
  }
}

}  // namespace
}  // namespace plx
