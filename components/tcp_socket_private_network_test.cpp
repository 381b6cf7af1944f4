// Socket cases that need a network of their own: names (so that no lookup can reach a name
// server outside) and the local address of a machine with only the loopback.
#include <chrono>

#include <gtest/gtest.h>

#include "net/local_address.h"
#include "testing/net/private_network.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

namespace st = winsock_state;

TEST(SocketInPrivateNetworkTest, AHostNameIsResolvedThenConnected) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  test::Probe server(io), client(io);
  client.connect(server.listen_and_accept(), u"localhost");
  EXPECT_EQ(client.socket->State(), st::ResolvingHost);
  EXPECT_TRUE(client.log.empty());
  ASSERT_TRUE(test::run_until(io, [&] { return client.raised("Connect"); }));
  EXPECT_EQ(client.socket->State(), st::Connected);
}

TEST(SocketInPrivateNetworkTest, ANameThatDoesNotExistArrivesAsHostNotFound) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  test::Probe client(io);
  client.connect(4900, u"nobody.invalid");
  EXPECT_EQ(client.socket->State(), st::ResolvingHost);
  ASSERT_TRUE(test::run_until(
      io, [&] { return !client.log.empty(); }, std::chrono::seconds(60)));
  // Without a name server within reach the lookup cannot even ask: "did not answer".
  EXPECT_TRUE(client.log[0] == "Error 11001" || client.log[0] == "Error 11002") << client.log[0];
  EXPECT_EQ(client.socket->State(), st::Error);
}

TEST(SocketInPrivateNetworkTest, DestroyedWhileResolvingItDeliversNothing) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  test::Probe client(io);
  client.connect(4900, u"localhost");
  client.socket.reset();
  test::run_for(io, std::chrono::milliseconds(200));
  EXPECT_TRUE(client.log.empty());
}

TEST(SocketInPrivateNetworkTest, WithOnlyTheLoopbackTheLocalAddressIs127001) {
  if (!test::in_private_network()) return;
  EXPECT_EQ(default_local_address(), "127.0.0.1");
  asio::io_context io;
  EXPECT_EQ(TcpSocket(io, {}).LocalIP(), u"127.0.0.1");
}

}  // namespace
}  // namespace plx
