// The caller at home behind a router of network namespaces (apps/tests/home_router.h), the one
// who waits elsewhere, both parlix-chat processes, the mail through parlix-maildrop outside:
// the router opens the chat port while the caller listens (UPnP IGD, or PCP, from a real
// miniupnpd), the invitation names every way in, the one who waits tries them all, and no
// mapping is left behind, also after SIGTERM or a crash.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "apps/tests/chat_fixture.h"
#include "apps/tests/process.h"
#include "testing/net/home_router.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// A carrier's customer router: PCP on the LAN (RFC 6887: MAP answered with the request's nonce,
// protocol and ports, for the lifetime asked), whose outside address is itself in the carrier's
// shared space. miniupnpd refuses to run with such an outside address, so this one stands in.
class CarrierGradeRouterPcp {
 public:
  CarrierGradeRouterPcp(const std::string& router_namespace, const std::string& outside)
      : fd_(test::socket_in_namespace(router_namespace, SOCK_DGRAM)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(5351);
    inet_pton(AF_INET, "10.0.0.1", &at.sin_addr);
    timeval tick{0, 100000};
    inet_pton(AF_INET, outside.c_str(), outside_);
    ready_ = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) == 0 &&
             bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (ready_) thread_ = std::thread([this] { serve(); });
  }
  ~CarrierGradeRouterPcp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return ready_; }

 private:
  void serve() {
    while (!stop_) {
      unsigned char m[1100];
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      const ssize_t n = recvfrom(fd_, m, sizeof m, 0, reinterpret_cast<sockaddr*>(&peer), &size);
      if (n != 60 || m[0] != 2 || m[1] != 1) continue;
      m[1] = 0x81;
      m[3] = 0;  // SUCCESS; the lifetime stays as asked
      std::fill(m + 8, m + 24, 0);
      m[11] = 1;                          // epoch
      std::copy(m + 40, m + 42, m + 42);  // the port asked for
      std::fill(m + 44, m + 54, 0);
      m[54] = m[55] = 0xff;
      std::copy(outside_, outside_ + 4, m + 56);
      sendto(fd_, m, 60, 0, reinterpret_cast<sockaddr*>(&peer), size);
    }
  }

  int fd_;
  unsigned char outside_[4] = {};
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct RouterTest : test::ChatFixture {
  // The drop outside, its users, and the one who waits on `where` (k >= 0: home machine k).
  void start(test::HomeRouter& router, int where = -1) {
    add_user("ann", "ann-pw");
    add_user("bob", "bob-pw");
    const std::string server = router.outside_address();
    drop = std::make_unique<test::Process>(router.outside(drop_command(server)));
    ASSERT_TRUE(drop->wait_for("POP3", 20s)) << drop->output();
    std::vector<std::string> bob_env = environment("bob");
    bob_env.push_back("PARLIX_PASSWORD=bob-pw");
    const std::vector<std::string> wait = {
        PARLIX_CHAT, "wait",        "--pop", "pop3://" + server + ":1110", "--user", "bob",
        "--ca-file", certificate(), "--yes"};
    bob = std::make_unique<test::Process>(
        where < 0 ? router.outside(wait) : router.at_home(where, wait), bob_env);
    ASSERT_TRUE(bob->wait_for("no mail arrived in the last 15 min", 30s)) << bob->output();
  }
  std::unique_ptr<test::Process> call(test::HomeRouter& router) {
    const std::string server = router.outside_address();
    return std::make_unique<test::Process>(
        router.at_home(0, {PARLIX_CHAT, "call", "bob@drop.test", "--from", "ann@drop.test",
                           "--smtp", "smtp://" + server + ":2525", "--ca-file", certificate()}),
        environment("ann"));
  }

  std::unique_ptr<test::Process> drop;
  std::unique_ptr<test::Process> bob;
};

struct Way {
  const char* name;
  test::HomeRouter::Options router;
  int waiter;               // -1 outside, k: home machine k
  bool carrier_pcp;         // the router's PCP is a carrier's customer router's
  const char* caller_sees;  // a line of the caller's screen
  const char* waiter_sees;  // a line of the waiter's screen
  bool mapped;              // the router holds a mapping while the caller listens
  bool converse;
};

const Way kWays[] = {
    {"UpnpOnly",
     {.upnp = true},
     -1,
     false,
     "** invited at 5.6.7.1:4900 (mapped on your router by UPnP for 1 h); on this LAN at 10.0.0.2",
     "** the caller answered at 5.6.7.1:4900",
     true,
     true},
    {"NatPmpAndPcpOnly",
     {.natpmp = true},
     -1,
     false,
     "** invited at 5.6.7.1:4900 (mapped on your router by PCP for 1 h); on this LAN at 10.0.0.2",
     "** the caller answered at 5.6.7.1:4900",
     true,
     true},
    {"NoRouterHelp",
     {},
     -1,
     false,
     "** invited at 10.0.0.2 (only machines on this LAN can reach it)",
     "** could not reach the caller: 10.0.0.2:4900: The network of the remote host cannot be "
     "reached (a private address from elsewhere: the caller is behind a router that did not "
     "open the port)",
     false,
     false},
    {"DoubleNat",
     {.outside_router = "100.64.3.7", .outside_machine = "100.64.3.1", .outside_prefix = 10},
     -1,
     true,
     "** your router's outside address 100.64.3.7 is itself behind another network: callers "
     "from the internet cannot reach you; ask the other person to call you, or use IPv6",
     "** could not reach the caller",
     false,
     false},
    {"BothBehindOneRouter",
     {.upnp = true, .natpmp = true, .home_machines = 2},
     1,
     false,
     "** invited at 5.6.7.1:4900 (mapped on your router by PCP for 1 h); on this LAN at 10.0.0.2",
     "** the caller answered at 10.0.0.2:4900",
     true,
     true},
    {"Ipv6OnlyBetweenTheTwo",
     {.ipv6 = true},
     -1,
     false,
     "over IPv6 at [2001:db8:1::2]:4900",
     "** the caller answered at [2001:db8:1::2]:4900",
     false,
     true},
};

void PrintTo(const Way& way, std::ostream* os) {
  *os << way.name;
}

struct WaysIn : RouterTest, ::testing::WithParamInterface<Way> {};

TEST_P(WaysIn, TheWaiterReachesTheCallerAtHomeAsTheRouterAllows) {
  const Way& c = GetParam();
  test::HomeRouter router(c.router);
  if (!router.ready()) GTEST_SKIP() << router.why_not();
  std::optional<CarrierGradeRouterPcp> carrier;
  if (c.carrier_pcp) {
    carrier.emplace(router.router_namespace(), c.router.outside_router);
    ASSERT_TRUE(carrier->ready());
  }
  start(router, c.waiter);
  if (HasFatalFailure()) return;
  auto ann = call(router);
  ASSERT_TRUE(ann->wait_for(c.caller_sees, 30s)) << ann->output() << router.router_log();
  EXPECT_EQ(router.rules_for(4900), c.mapped ? 1 : 0) << router.router_log();
  // The one who waits checks a mailbox that is not on its own machine at most once a minute.
  ASSERT_TRUE(bob->wait_for(c.waiter_sees, 150s)) << bob->output();
  if (c.converse) {
    converse(*ann, *bob);
  } else {
    EXPECT_EQ(bob->wait_exit(30s), 1) << bob->output();
    ann->signal(SIGTERM);
    EXPECT_EQ(ann->wait_exit(30s), 128 + SIGTERM) << ann->output();
  }
  // Nothing stays open on the router once the programs have ended (once the call was
  // accepted the mapping was gone already).
  EXPECT_TRUE(router.rules_become(4900, 0, 5s)) << router.router_log();
}

INSTANTIATE_TEST_SUITE_P(Router, WaysIn, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& info) { return info.param.name; });

TEST_F(RouterTest, ACrashedCallersMappingIsReplacedAndSigtermLeavesNone) {
  const struct {
    const char* name;
    test::HomeRouter::Options router;
    const char* how;
  } cases[] = {
      {"PCP", {.natpmp = true}, "by PCP"},
      {"UPnP", {.upnp = true}, "by UPnP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HomeRouter router(c.router);
    if (!router.ready()) GTEST_SKIP() << router.why_not();
    start(router);
    if (HasFatalFailure()) return;
    auto crashed = call(router);
    ASSERT_TRUE(crashed->wait_for(c.how, 30s)) << crashed->output();
    EXPECT_EQ(router.rules_for(4900), 1);
    crashed->signal(SIGKILL);
    crashed->wait_exit(10s);
    EXPECT_EQ(router.rules_for(4900), 1);  // left behind
    auto again = call(router);
    ASSERT_TRUE(again->wait_for(c.how, 30s)) << again->output() << router.router_log();
    EXPECT_EQ(router.rules_for(4900), 1) << router.router_log();  // replaced, not doubled
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait_exit(30s), 128 + SIGTERM) << again->output();
    EXPECT_TRUE(router.rules_become(4900, 0, 5s)) << router.router_log();
    bob.reset();
    drop.reset();
    std::filesystem::remove_all(dir + "/drop");
  }
}

}  // namespace
}  // namespace plx
