// The socket against a name service that answers a name with no address at all
// (testing/net/name_without_address.h); it is its own binary so that no other test meets it.

#include <string_view>

#include <gtest/gtest.h>

#include "testing/net/name_without_address.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

TEST(SocketResolver, ANameWithNoAddressArrivesAsHostNotFound) {
  asio::io_context io;
  test::Probe client(io);
  client.connect(4900, test::kNameWithoutAddress);
  EXPECT_EQ(client.socket->State(), winsock_state::ResolvingHost);
  ASSERT_TRUE(test::run_until(io, [&] { return !client.log.empty(); }));
  EXPECT_EQ(client.log, std::vector<std::string>{"Error 11001"});
  EXPECT_EQ(client.last_error.Description, u"Host not found");
  EXPECT_EQ(client.socket->State(), winsock_state::Error);
}

TEST(SocketResolver, OtherNamesStillReachTheSystem) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, test::loopback(0));
  test::Probe client(io);
  client.connect(listener.local_endpoint().port(), u"localhost");
  ASSERT_TRUE(test::run_until(io, [&] { return !client.log.empty(); }));
  EXPECT_EQ(client.log, std::vector<std::string>{"Connect"});
}

}  // namespace
}  // namespace plx
