// The port mapping client against a scripted router on 127.0.0.1:5351, in a network namespace of
// the test's own: a router obeys PCP (RFC 6887) and NAT-PMP (RFC 6886) as the RFCs have it, or
// misbehaves as the script says. UPnP is left out here; the router tests in apps/tests/ run
// miniupnpd.
#include "net/port_mapping.h"

#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Writes `v` most significant byte first, the order PCP puts on the wire: 3600 is 0x00000e10 and
// becomes 00 00 0e 10. The four bytes from `at` on must already exist in `b`.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  // The first byte is widened before its shift because a byte promotes to a signed int, where 0x80
  // or more shifted by 24 reaches the sign bit. The other shifts stay within 24 bits.
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// PCP's answer to `request` with `result`, granting `lifetime` at 5.6.7.1:`port`.
Bytes pcp_answer(const Bytes& request, std::uint8_t result, std::uint32_t lifetime,
                 std::uint16_t port) {
  // A 24-byte header and the 36 bytes of a MAP answer. `request` must hold at least 44 bytes,
  // since its bytes 24 to 43 are copied.
  Bytes a(60, 0);
  a[0] = 2;
  // The response bit 0x80 on opcode 1, MAP.
  a[1] = 0x81;
  a[3] = result;
  put32(a, 4, lifetime);
  put32(a, 8, 1000);
  std::copy(request.begin() + 24, request.begin() + 44, a.begin() + 24);  // nonce .. ports
  // Overwrites the external port that the copy above brought along from the request: 4900 is
  // 0x1324, so 0x13 and then 0x24.
  a[42] = static_cast<std::uint8_t>(port >> 8);
  a[43] = static_cast<std::uint8_t>(port);
  // The address field is 16 bytes from 44 on. Ten zeros, ff ff and four address bytes make the
  // IPv4-mapped form ::ffff:5.6.7.1.
  a[54] = a[55] = 0xff;
  a[56] = 5, a[57] = 6, a[58] = 7, a[59] = 1;
  return a;
}

// What the scripted router does with each datagram: the answers to send back (none: silence).
using Script = std::function<std::vector<Bytes>(const Bytes& request, int number)>;

// Runs on the test's loop with one receive outstanding at a time. The handler holds a bare `this`,
// so the router has to outlive every run of the loop that can still deliver a datagram.
class ScriptedRouter {
 public:
  ScriptedRouter(asio::io_context& io, Script script)
      : socket_(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 5351)),
        script_(std::move(script)) {
    receive();
  }
  const std::vector<Bytes>& requests() const { return requests_; }

 private:
  void receive() {
    socket_.async_receive_from(
        asio::buffer(buffer_), peer_, [this](const std::error_code& ec, std::size_t size) {
          // An error ends the chain of receives before a member is touched, as when the socket's
          // destruction aborts the wait.
          if (ec) return;
          // Stored before the script runs, so the first request has number 1. The copy is needed
          // because the next receive reuses `buffer_`.
          requests_.emplace_back(buffer_.begin(), buffer_.begin() + size);
          for (const Bytes& a : script_(requests_.back(), static_cast<int>(requests_.size()))) {
            socket_.send_to(asio::buffer(a), peer_);
          }
          // Receives again only after the answers are sent, as the next datagram overwrites
          // `peer_`.
          receive();
        });
  }

  asio::ip::udp::socket socket_;
  Script script_;
  std::array<std::uint8_t, 2048> buffer_{};
  asio::ip::udp::endpoint peer_;
  std::vector<Bytes> requests_;
};

// A router of PCP: every MAP is granted for `lifetime` on port `port`, a deletion too.
Script pcp_router(std::uint32_t lifetime = 3600, std::uint16_t port = 4900) {
  // Captures by value, since the script is called long after this function's parameters are gone.
  return [=](const Bytes& r, int) -> std::vector<Bytes> {
    if (r.size() != 60 || r[0] != 2) return {};
    const std::uint32_t asked = get32(r, 4);
    // A request for lifetime 0 is a deletion, confirmed with lifetime 0 and port 0.
    return {pcp_answer(r, 0, asked == 0 ? 0 : lifetime, asked == 0 ? 0 : port)};
  };
}

// A router of NAT-PMP only (RFC 6886): other versions get result 1; a public address request and
// a TCP mapping request are answered.
Script natpmp_router() {
  return [](const Bytes& r, int) -> std::vector<Bytes> {
    if (r.size() < 2) return {};
    // A PCP request (version 2, opcode 1) gets 00 81 00 01: version 0, the response bit on its
    // opcode, and result 1, unsupported version. This is what turns the client to NAT-PMP.
    if (r[0] != 0) return {{0, static_cast<std::uint8_t>(0x80 | r[1]), 0, 1, 0, 0, 0, 9}};
    // The address ends in 2 where pcp_answer's ends in 1, so a test can tell which protocol
    // supplied it.
    if (r[1] == 0) return {{0, 128, 0, 0, 0, 0, 0, 9, 5, 6, 7, 2}};
    if (r[1] == 2 && r.size() == 12) {
      // Bytes 4 and 5, the internal port, are echoed twice, so the external port granted equals
      // the internal one. The lifetime in bytes 8 to 11 is echoed too, which makes a deletion come
      // back with 0.
      Bytes a = {0, 130, 0, 0, 0, 0, 0, 9, r[4], r[5], r[4], r[5], r[8], r[9], r[10], r[11]};
      return {a};
    }
    return {};
  };
}

// With the wait doubling from 50 ms, requests leave at about 0, 50, 150 and 350 ms, so four fit
// before the 400 ms deadline.
const MappingTimes kQuick{
    .first_retry = 50ms, .udp_deadline = 400ms, .ssdp_wait = 100ms, .upnp_deadline = 1s};

struct Heard {
  std::optional<MappingOutcome> outcome;
  std::vector<std::string> lost;
};

// `run` is captured by reference in both callbacks and must outlive the loop's runs. Setting
// on_lost after start() misses nothing, because callbacks come only from the loop.
std::shared_ptr<PortMapping> map(asio::io_context& io, Heard& run,
                                 std::chrono::seconds lifetime = 3600s) {
  auto m = PortMapping::start(io, nullptr, {"127.0.0.1", "127.0.0.1", 4900, lifetime}, kQuick,
                              [&run](const MappingOutcome& o) { run.outcome = o; });
  m->on_lost([&run](const std::string& why) { run.lost.push_back(why); });
  return m;
}

bool noted(const MappingOutcome& o, const std::string& part) {
  for (const std::string& n : o.notes) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(PortMappingTest, EachKindOfRouterGivesItsOutcome) {
  if (!test::in_private_network()) return;
  const std::optional<MappingProtocol> none;
  struct Case {
    const char* name;
    Script script;  // null: nothing listens on 5351
    std::optional<MappingProtocol> protocol;
    std::uint16_t port;
    const char* note;  // a part of one note, or ""
  };
  const std::vector<Case> cases = {
      {"PCP", pcp_router(), MappingProtocol::pcp, 4900, ""},
      {"PCP grants another port", pcp_router(3600, 4901), MappingProtocol::pcp, 4901, ""},
      {"garbage first, then the answer",
       [](const Bytes& r, int) -> std::vector<Bytes> {
         Bytes other_nonce = pcp_answer(r, 0, 3600, 4900);
         // The nonce is bytes 24 to 35, so one flipped bit in byte 30 spoils it and leaves the
         // rest of the answer valid.
         other_nonce[30] ^= 1;
         return {{1, 2, 3}, other_nonce, pcp_answer(r, 0, 3600, 4900)};
       },
       MappingProtocol::pcp, 4900, "another nonce"},
      {"lost requests are sent again",
       [](const Bytes& r, int n) -> std::vector<Bytes> {
         // Requests 1 and 2 are dropped; the third, about 150 ms in, is still well before the
         // deadline.
         if (n < 3) return {};
         return {pcp_answer(r, 0, 3600, 4900)};
       },
       MappingProtocol::pcp, 4900, ""},
      {"NAT-PMP only", natpmp_router(), MappingProtocol::natpmp, 4900, ""},
      {"PCP refuses",
       [](const Bytes& r, int) -> std::vector<Bytes> { return {pcp_answer(r, 2, 0, 0)}; }, none, 0,
       "NOT_AUTHORIZED"},
      {"a router that only answers garbage",
       [](const Bytes&, int) -> std::vector<Bytes> { return {Bytes(60, 0xee)}; }, none, 0,
       "no answer within 400 ms"},
      {"a silent router", [](const Bytes&, int) -> std::vector<Bytes> { return {}; }, none, 0,
       "no answer within 400 ms"},
      {"no PCP or NAT-PMP on the router", nullptr, none, 0, "port 5351 closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    std::optional<ScriptedRouter> router;
    if (c.script) router.emplace(io, c.script);
    Heard run;
    auto m = map(io, run);
    ASSERT_TRUE(test::run_until(
        io, [&] { return run.outcome.has_value(); }, 5s));
    EXPECT_EQ(run.outcome->protocol, c.protocol);
    EXPECT_EQ(run.outcome->external_port, c.port);
    if (*c.note != '\0') {
      EXPECT_TRUE(noted(*run.outcome, c.note)) << ::testing::PrintToString(run.outcome->notes);
    }
    if (c.protocol) {
      EXPECT_EQ(run.outcome->lifetime, 3600s);
      EXPECT_EQ(run.outcome->external_address,
                c.protocol == MappingProtocol::pcp ? "5.6.7.1" : "5.6.7.2");
    }
    // Counted before close(), because retransmissions make the number of earlier requests differ
    // between cases.
    const std::size_t before = router ? router->requests().size() : 0;
    m->close();
    test::run_for(io, 100ms);
    if (c.protocol) {
      // The mapping is deleted: a request for no time.
      ASSERT_EQ(router->requests().size(), before + 1);
      const Bytes& deletion = router->requests().back();
      // The lifetime is at byte 4 in a PCP request (version 2) and at byte 8 in a NAT-PMP one.
      EXPECT_EQ(get32(deletion, deletion[0] == 2 ? 4 : 8), 0u);
    }
  }
}

TEST(PortMappingTest, TheSameMachineAsksWithTheSameNonceSoAMappingLeftBehindIsRenewed) {
  EXPECT_EQ(stable_nonce("10.0.0.2", 4900), stable_nonce("10.0.0.2", 4900));
  EXPECT_NE(stable_nonce("10.0.0.2", 4900), stable_nonce("10.0.0.3", 4900));
  EXPECT_NE(stable_nonce("10.0.0.2", 4900), stable_nonce("10.0.0.2", 4901));
}

TEST(PortMappingTest, ALeaseIsRenewedAtHalfAndARefusedRenewalIsTold) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  // Grants 2 s; the second renewal is refused.
  ScriptedRouter router(io, [](const Bytes& r, int n) -> std::vector<Bytes> {
    if (r.size() != 60) return {};
    // Request 1 makes the mapping and request 2 renews it, both for 2 s. Renewals come after half
    // of that, so the refusal of request 3 falls about 2 s in.
    return {pcp_answer(r, n <= 2 ? 0 : 8, 2, 4900)};
  });
  Heard run;
  auto m = map(io, run);
  ASSERT_TRUE(test::run_until(
      io, [&] { return !run.lost.empty(); }, 10s));
  // Exactly three: a refusal is an answer, so the renewal is not sent again.
  EXPECT_EQ(router.requests().size(), 3u);
  EXPECT_NE(run.lost[0].find("NO_RESOURCES"), std::string::npos) << run.lost[0];
  EXPECT_EQ(run.outcome->protocol, MappingProtocol::pcp);
}

TEST(PortMappingTest, ARenewalThatMovesTheMappingIsTold) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  ScriptedRouter router(io, [](const Bytes& r, int n) -> std::vector<Bytes> {
    if (r.size() != 60) return {};
    // The mapping starts on 4900 and its first renewal, about 1 s later, is granted on 5000
    // instead.
    return {pcp_answer(r, 0, 2, n == 1 ? 4900 : 5000)};
  });
  Heard run;
  auto m = map(io, run);
  ASSERT_TRUE(test::run_until(
      io, [&] { return !run.lost.empty(); }, 10s));
  EXPECT_NE(run.lost[0].find("5.6.7.1:5000"), std::string::npos) << run.lost[0];
}

TEST(PortMappingTest, NothingIsToldAfterClose) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  ScriptedRouter router(io, pcp_router());
  Heard run;
  // Closed before the loop has run at all, so any answer from the router can only arrive
  // afterwards.
  map(io, run)->close();
  test::run_for(io, 300ms);
  EXPECT_FALSE(run.outcome);
}

}  // namespace
}  // namespace plx
