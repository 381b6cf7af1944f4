/*
 * Checks the planned invitation and the waiter's messages as exact values, without a network. The
 * first test runs a table of router and host situations through plan_invitation on one fixed set
 * of interfaces; the second feeds hand-made endpoints and errors to the text functions. Whole
 * sentences are compared, so a change of wording in the code must be made here too.
 */
#include "net/invitation_reach.h"

#include <gtest/gtest.h>

#include "link/link_error.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// The default lifetime of 3600 s appears in the expected text as "for 1 h"; the case with 1800 s
// reads "for 30 min".
MappingOutcome mapped(MappingProtocol protocol, const std::string& address, std::uint16_t port,
                      std::chrono::seconds lifetime = 3600s) {
  MappingOutcome m;
  m.protocol = protocol;
  m.external_address = address;
  m.external_port = port;
  m.lifetime = lifetime;
  return m;
}

// The protocol stays unset, which is how plan_invitation recognises a router search that opened
// nothing. The note ends up in parentheses in the explanation.
MappingOutcome nothing(std::string note) {
  MappingOutcome m;
  m.notes.push_back(std::move(note));
  return m;
}

TEST(InvitationReachTest, WhatTheInvitationNamesAndWhatTheCallerIsTold) {
  const std::vector<InterfaceAddress> home = {{"lo", "127.0.0.1", true},
                                              {"eth0", "10.0.0.2", false}};
  struct Case {
    const char* name;
    // nullopt stands for the setting being off, which must add no line about routers; an outcome
    // made by nothing() must add one.
    std::optional<MappingOutcome> mapping;
    bool secure;
    std::string control_address;
    std::string host_address;  // what the host set, or ""
    std::vector<std::string> ipv6;
    std::string address;  // in the sentence
    // Stays empty in each case without a secure link, since there is then no key line to carry
    // candidates. The order is part of the expectation.
    std::vector<LinkCandidate> candidates;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a public mapping",
       mapped(MappingProtocol::pcp, "5.6.7.1", 4900),
       true,
       "10.0.0.2",
       "",
       {},
       "5.6.7.1",
       {{"5.6.7.1", 4900}, {"10.0.0.2", 4900}},
       {"invited at 5.6.7.1:4900 (mapped on your router by PCP for 1 h); on this LAN at "
        "10.0.0.2"}},
      {"another port, with the key line to name it",
       mapped(MappingProtocol::natpmp, "5.6.7.1", 4901, 1800s),
       true,
       "10.0.0.2",
       "",
       {},
       "5.6.7.1",
       {{"5.6.7.1", 4901}, {"5.6.7.1", 4900}, {"10.0.0.2", 4900}},
       {"invited at 5.6.7.1:4901 (mapped on your router by NAT-PMP for 30 min); on this LAN at "
        "10.0.0.2"}},
      {"another port, and no key line",
       mapped(MappingProtocol::upnp, "5.6.7.1", 4901, 0s),
       false,
       "10.0.0.2",
       "",
       {},
       "10.0.0.2",
       {},
       {"invited at 10.0.0.2 (only machines on this LAN can reach it)",
        "your router opened port 4901, not 4900: without the secure link there is no key line to "
        "name another port, so the invitation names 10.0.0.2; turn the secure link on (offer) to "
        "be reached there"}},
      {"carrier-grade NAT",
       mapped(MappingProtocol::pcp, "100.64.3.7", 4900),
       true,
       "10.0.0.2",
       "",
       {},
       "10.0.0.2",
       {{"100.64.3.7", 4900}, {"10.0.0.2", 4900}},
       {"invited at 10.0.0.2 (only machines on this LAN can reach it)",
        "your router's outside address 100.64.3.7 is itself behind another network: callers "
        "from the internet cannot reach you; ask the other person to call you, or use IPv6"}},
      {"a router behind a private outside address",
       mapped(MappingProtocol::upnp, "192.168.178.20", 4900),
       false,
       "10.0.0.2",
       "",
       {},
       "10.0.0.2",
       {},
       {"invited at 10.0.0.2 (only machines on this LAN can reach it)",
        "your router's outside address 192.168.178.20 is itself behind another network: callers "
        "from the internet cannot reach you; ask the other person to call you, or use IPv6"}},
      {"no router answers",
       nothing("PCP and NAT-PMP: no answer within 1000 ms"),
       true,
       "10.0.0.2",
       "",
       {"fe80::1", "2001:db8:1::2"},
       "10.0.0.2",
       {{"10.0.0.2", 4900}, {"2001:db8:1::2", 4900}},
       {"invited at 10.0.0.2 (only machines on this LAN can reach it); over IPv6 at "
        "[2001:db8:1::2]:4900",
        "no router opened port 4900 (PCP and NAT-PMP: no answer within 1000 ms): callers from "
        "the internet cannot reach you; ask the other person to call you"}},
      {"a machine with a public address of its own",
       nothing("no default route"),
       false,
       "5.6.7.9",
       "",
       {},
       "5.6.7.9",
       {},
       {"invited at 5.6.7.9 (reachable from the internet if nothing in between blocks port "
        "4900)",
        "no router opened port 4900 (no default route)"}},
      {"mapping off, on one machine",
       std::nullopt,
       false,
       "127.0.0.1",
       "127.0.0.1",
       {},
       "127.0.0.1",
       {},
       {"invited at 127.0.0.1 (only this machine can reach it)"}},
      {"the host's address wins over the mapping",
       mapped(MappingProtocol::pcp, "5.6.7.1", 4900),
       true,
       "127.0.0.1",
       "127.0.0.1",
       {},
       "127.0.0.1",
       {{"5.6.7.1", 4900}, {"127.0.0.1", 4900}, {"10.0.0.2", 4900}},
       {"invited at 127.0.0.1 (only this machine can reach it); on this LAN at 10.0.0.2",
        "the invitation names the address you set, 127.0.0.1; your router's mapping "
        "5.6.7.1:4900 goes with it in the key line"}},
      {"the host's IPv6 address",
       std::nullopt,
       true,
       "10.0.0.2",
       "2001:db8::7",
       {},
       "10.0.0.2",
       {{"2001:db8::7", 4900}, {"10.0.0.2", 4900}},
       {"invited at 10.0.0.2 (only machines on this LAN can reach it); over IPv6 at "
        "[2001:db8::7]:4900"}},
  };
  for (const Case& c : cases) {
    // Puts the case's name into each failure message; the loop would otherwise not show which
    // entry failed.
    SCOPED_TRACE(c.name);
    InvitationFacts f;
    f.mapping = c.mapping;
    f.secure_link = c.secure;
    f.control_address = c.control_address;
    f.host_chose_address = !c.host_address.empty() && c.host_address.find(':') == std::string::npos;
    if (!f.host_chose_address) f.host_ipv6 = c.host_address;
    f.interfaces = home;
    f.ipv6 = c.ipv6;
    // The same number is written out in the text about global addresses, so another port here
    // would not change that sentence.
    f.port = 4900;
    const InvitationPlan plan = plan_invitation(f);
    EXPECT_EQ(plan.address, c.address);
    EXPECT_EQ(plan.candidates, c.candidates);
    // Checks the number of lines as well as their words, so an extra explanation fails the case.
    EXPECT_EQ(plan.lines, c.lines);
  }
}

TEST(InvitationReachTest, TheWaiterIsToldWhereItTriedAndWhyNothingAnswered) {
  using asio::ip::make_address;
  using tcp = asio::ip::tcp;
  // One public, one private and one IPv6 address: the hint about the router depends on which kind
  // failed.
  const tcp::endpoint outside(make_address("5.6.7.1"), 4900), lan(make_address("10.0.0.2"), 4900),
      v6(make_address("2001:db8:1::2"), 4900);
  // Two places bring the remark about the first to answer, and the given order is kept. The IPv6
  // address needs brackets to set it apart from its port.
  EXPECT_EQ(dialing_text({v6, outside}),
            "connecting to the caller at [2001:db8:1::2]:4900, 5.6.7.1:4900 (the first to answer "
            "on the invitation's key wins)");
  // The mapped form must come out as plain IPv4.
  EXPECT_EQ(answered_text(tcp::endpoint(make_address("::ffff:10.0.0.2"), 4900)),
            "the caller answered at 10.0.0.2:4900");
  // A timeout at a private address is what brings in the router as the likely cause.
  EXPECT_EQ(dial_failure_text({{lan, asio::error::timed_out}}),
            "could not reach the caller: 10.0.0.2:4900: The connection timed out (a private "
            "address from elsewhere: the caller is behind a router that did not open the port)");
  EXPECT_EQ(dial_failure_text({{outside, asio::error::connection_refused},
                               {lan, asio::error::operation_aborted}}),
            "could not reach the caller: 5.6.7.1:4900: The remote host refused the connection");
  // The address is public and the handshake failed, so the hint is about a stranger's listener and
  // not about a router.
  EXPECT_EQ(dial_failure_text({{outside, make_error_code(LinkError::handshake_failed)}}),
            "could not reach the caller: 5.6.7.1:4900: The secure link failed: the other side "
            "does not hold the key of the invitation (someone else answered there, without the "
            "invitation's key)");
}

}  // namespace
}  // namespace plx
