// The socket against a name service that answers a name with no address at all. The answer
// comes from this test binary's own getaddrinfo, which knows one such name and hands every
// other name on to the system's; it is its own binary so that no other test meets it.
#include <dlfcn.h>
#include <netdb.h>

#include <string_view>

#include <gtest/gtest.h>

#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace {

constexpr std::string_view kNameWithoutAddress = "no-address.test";

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  if (node && node == kNameWithoutAddress) {
    *result = nullptr;
    return 0;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}

namespace plx {
namespace {

TEST(SocketResolver, ANameWithNoAddressArrivesAsHostNotFound) {
  asio::io_context io;
  test::Probe client(io);
  client.connect(4900, u"no-address.test");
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
