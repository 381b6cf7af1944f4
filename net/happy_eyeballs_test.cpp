// Connecting to every candidate of an invitation on loopback, IPv4 and IPv6, in a network
// namespace of the test's own: listeners that hold the key, hold another, say nothing, or are
// not there.
#include "net/happy_eyeballs.h"

#include <list>
#include <optional>

#include <gtest/gtest.h>

#include "link/link_error.h"
#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// A listener on `address`: with a key it completes the secure link's handshake (another key:
// someone else's listener); without one it accepts and says nothing.
class Listener {
 public:
  Listener(asio::io_context& io, const std::string& address, std::shared_ptr<const LinkKey> key)
      : acceptor_(io, tcp::endpoint(asio::ip::make_address(address), 0)), key_(std::move(key)) {
    accept();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  int accepted = 0;
  int secure = 0;

 private:
  void accept() {
    acceptor_.async_accept([this](const std::error_code& ec, tcp::socket s) {
      if (ec) return;
      ++accepted;
      auto c = std::make_shared<SocketConnection>(std::move(s));
      if (!key_) {
        silent_.push_back(c);
      } else {
        setups_.push_back(LinkSetup::accept(c, LinkSecurity::require, key_,
                                            [this](LinkSetup::Outcome o, const std::error_code&) {
                                              if (o == LinkSetup::Outcome::secure) ++secure;
                                            }));
      }
      accept();
    });
  }

  tcp::acceptor acceptor_;
  std::shared_ptr<const LinkKey> key_;
  std::list<std::shared_ptr<SocketConnection>> silent_;
  std::list<std::shared_ptr<LinkSetup>> setups_;
};

// A port of `address` where nothing listens.
tcp::endpoint nobody(asio::io_context& io, const std::string& address) {
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address(address), 0));
  return a.local_endpoint();
}

struct Dialed {
  std::shared_ptr<SocketConnection> winner;
  std::vector<HappyEyeballs::Attempt> attempts;
  std::error_code error;
  bool done = false;
};

Dialed dial(asio::io_context& io, std::vector<tcp::endpoint> endpoints,
            std::shared_ptr<const LinkKey> key) {
  Dialed d;
  auto h =
      HappyEyeballs::start(io, std::move(endpoints), std::move(key),
                           [&](std::shared_ptr<SocketConnection> w,
                               const std::vector<HappyEyeballs::Attempt>& a, std::error_code e) {
                             d = {std::move(w), a, e, true};
                           });
  EXPECT_TRUE(test::run_until(
      io, [&] { return d.done; }, 20s));
  return d;
}

TEST(HappyEyeballsTest, TheFirstPlaceThatHoldsTheKeyWinsAndEveryOtherIsLeft) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  const auto key = LinkKey::generate();
  Listener right4(io, "127.0.0.1", key), right6(io, "::1", key);
  Listener someone_else(io, "127.0.0.1", LinkKey::generate()), silent(io, "127.0.0.1", nullptr);
  const tcp::endpoint gone = nobody(io, "127.0.0.1");

  // Nothing there, then the caller: the next place is tried at once.
  Dialed d = dial(io, {gone, right4.endpoint()}, key);
  ASSERT_TRUE(d.winner);
  EXPECT_EQ(d.winner->socket.remote_endpoint(), right4.endpoint());
  ASSERT_EQ(d.attempts.size(), 2u);
  EXPECT_EQ(d.attempts[0].error, asio::error::connection_refused);
  EXPECT_FALSE(d.attempts[1].error);

  // Someone else's listener first: its handshake fails, harmlessly.
  d = dial(io, {someone_else.endpoint(), right4.endpoint()}, key);
  ASSERT_TRUE(d.winner);
  EXPECT_EQ(d.winner->socket.remote_endpoint(), right4.endpoint());

  // A place that takes the connection and stays silent: 250 ms later the next is tried, wins,
  // and the silent one is given up.
  d = dial(io, {silent.endpoint(), right4.endpoint()}, key);
  ASSERT_TRUE(d.winner);
  EXPECT_EQ(d.winner->socket.remote_endpoint(), right4.endpoint());
  EXPECT_EQ(d.attempts[0].error, asio::error::operation_aborted);

  // IPv6 first, whatever the order named.
  d = dial(io, {right4.endpoint(), right6.endpoint()}, key);
  ASSERT_TRUE(d.winner);
  EXPECT_TRUE(d.winner->socket.remote_endpoint().address().is_v6());
  // The listeners saw the handshakes of the winners only (their side ends a moment later).
  EXPECT_TRUE(test::run_until(
      io, [&] { return right4.secure == 3 && right6.secure == 1; }, 5s));
  EXPECT_EQ(right4.secure, 3);
  EXPECT_EQ(right6.secure, 1);
}

TEST(HappyEyeballsTest, WhenNoPlaceAnswersEachFailureIsToldAndTheFirstIsReported) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  const auto key = LinkKey::generate();
  Listener someone_else(io, "127.0.0.1", LinkKey::generate());
  const tcp::endpoint gone = nobody(io, "127.0.0.1");
  const Dialed d = dial(io, {gone, someone_else.endpoint()}, key);
  EXPECT_FALSE(d.winner);
  EXPECT_EQ(d.error, asio::error::connection_refused);
  ASSERT_EQ(d.attempts.size(), 2u);
  EXPECT_EQ(d.attempts[1].error, make_error_code(LinkError::handshake_failed));
}

}  // namespace
}  // namespace plx
