// The mail drop reached on an address that is not the loopback, in a network namespace of the
// test's own: logins wait for TLS there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mail/base64.h"
#include "testing/maildrop/raw_client.h"
#include "testing/maildrop/running_drop.h"
#include "testing/net/private_network.h"

namespace plx::maildrop {
namespace {

using test::RawClient;

// An address of this namespace only; connections to it come from it, not from 127.0.0.1.
constexpr char kAddress[] = "10.77.0.1";

// Puts the address on the loopback interface through the ip command, as a /32 so that no other
// address comes with it. True only when the command exits with 0; callers assert it, since a drop
// cannot bind an address the machine does not hold.
bool add_address(const std::string& address = kAddress) {
  const std::string command = "ip addr add " + address + "/32 dev lo";
  return std::system(command.c_str()) == 0;
}

TEST(MailDropPrivateNetworkTest, AwayFromLoopbackLoginsAreRefusedUntilTls) {
  // Where this says no, the test ends here without a failure, before ip changes any address.
  if (!plx::test::in_private_network()) return;
  ASSERT_TRUE(add_address());
  Options options = test::test_options();
  options.listen_address = kAddress;
  test::RunningDrop drop(options);
  const std::string ca = drop->certificate_pem();
  EXPECT_EQ(drop->start_lines()[4],
            "listening beyond this machine: other machines can reach these ports");

  RawClient smtp(kAddress, drop->smtp_port());
  smtp.line();
  const std::string ehlo = smtp.smtp("EHLO client.test");
  // AUTH is not offered before TLS, and the two attempts below show that it is refused too, not
  // merely left out of the list.
  EXPECT_EQ(ehlo.find("AUTH"), std::string::npos) << ehlo;
  // The length is passed because the text holds NUL bytes, at the first of which a plain C string
  // would end: 1 + 3 (bob) + 1 + 6 (secret) = 11.
  EXPECT_EQ(smtp.smtp("AUTH PLAIN " + base64_encode(std::string("\0bob\0secret", 11))),
            "538 5.7.11 Encryption required: send STARTTLS first");
  EXPECT_EQ(smtp.smtp("AUTH LOGIN"), "538 5.7.11 Encryption required: send STARTTLS first");
  EXPECT_EQ(smtp.smtp("STARTTLS"), "220 2.0.0 Ready to start TLS");
  smtp.start_tls(ca, kAddress);
  // What was said before TLS no longer counts, so the client greets again, and only now is AUTH
  // offered.
  EXPECT_NE(smtp.smtp("EHLO client.test").find("AUTH PLAIN LOGIN"), std::string::npos);
  EXPECT_EQ(smtp.smtp("AUTH PLAIN " + base64_encode(std::string("\0bob\0secret", 11))),
            "235 2.7.0 Authentication successful");

  RawClient pop(kAddress, drop->pop3_port());
  pop.line();
  EXPECT_EQ(pop.pop("USER bob"), "-ERR [AUTH] TLS first: send STLS, then log in");
  EXPECT_EQ(pop.pop("AUTH PLAIN"), "-ERR [AUTH] TLS first: send STLS, then log in");
  EXPECT_EQ(pop.pop("STLS"), "+OK begin TLS negotiation");
  pop.start_tls(ca, kAddress);
  EXPECT_EQ(pop.pop("USER bob"), "+OK send PASS");
  EXPECT_EQ(pop.pop("PASS secret"), "+OK bob has 0 messages (0 octets)");

  // TLS from the first byte: the login needs no STLS here.
  RawClient pop3s(kAddress, drop->pop3s_port(), true, ca, kAddress);
  pop3s.line();
  EXPECT_EQ(pop3s.pop("USER bob"), "+OK send PASS");
}

TEST(MailDropPrivateNetworkTest, OnEveryInterfaceTheCertificateHoldsTheirAddresses) {
  if (!plx::test::in_private_network()) return;
  // The address must be there before the drop is built, since the drop collects the interface
  // addresses for its certificate as it starts.
  ASSERT_TRUE(add_address());
  Options options = test::test_options();
  options.listen_address = "0.0.0.0";
  test::RunningDrop drop(options);
  EXPECT_EQ(drop->start_lines()[0],
            "SMTP on 0.0.0.0:" + std::to_string(drop->smtp_port()) + " (STARTTLS)");
  RawClient pop3s(kAddress, drop->pop3s_port(), true, drop->certificate_pem(), kAddress);
  EXPECT_EQ(pop3s.line(), "+OK drop.test POP3 mail drop ready");
}

// Each client address gets its share of the drop, those in their TLS handshake counted; every
// loopback address is this one machine, whichever of 127.0.0.0/8 a program connects from.
TEST(MailDropPrivateNetworkTest, EachClientAddressGetsItsShare) {
  if (!plx::test::in_private_network()) return;
  for (const char* address : {kAddress, "10.77.0.2", "10.77.0.3"}) {
    ASSERT_TRUE(add_address(address));
  }
  Options options = test::test_options();
  options.listen_address = kAddress;
  options.max_connections = 6;
  options.max_connections_per_address = 2;
  // Far longer than the test runs, so the silent connections below keep their places to the end.
  options.handshake_timeout = std::chrono::seconds(60);
  test::RunningDrop drop(options);
  const std::string greeting = "220 drop.test ESMTP parlix mail drop";
  const RawClient::From a{"10.77.0.2"}, b{"10.77.0.3"};

  // Both connect to a TLS port and never start the handshake, which uses up the two places of
  // 10.77.0.2.
  RawClient a1(a, kAddress, drop->pop3s_port()), a2(a, kAddress, drop->pop3s_port());  // silent
  // The third does its handshake, because the refusal is sent inside TLS.
  RawClient a3(a, kAddress, drop->pop3s_port(), true, drop->certificate_pem(), kAddress);
  EXPECT_EQ(a3.line(), "-ERR [SYS/TEMP] too many connections; try again later");
  RawClient b1(b, kAddress, drop->smtp_port());
  EXPECT_EQ(b1.line(), greeting);
  RawClient here1(RawClient::From{"127.0.0.1"}, kAddress, drop->smtp_port());
  EXPECT_EQ(here1.line(), greeting);
  RawClient here2(RawClient::From{"127.0.0.2"}, kAddress, drop->smtp_port());
  EXPECT_EQ(here2.line(), greeting);
  RawClient here3(RawClient::From{"127.0.0.3"}, kAddress, drop->smtp_port());
  // Five of six are served, two of them here: this machine's share is held, not the drop's.
  EXPECT_EQ(here3.line(), "421 4.7.0 Too many connections; try again later");
  // The sixth of six and the second of this address. That it is served shows that here3 was
  // refused for its address's share, and that refused clients take no place.
  RawClient b2(b, kAddress, drop->smtp_port());
  EXPECT_EQ(b2.line(), greeting);
}

// An IPv6 client is given a /64 network whole: its addresses share one client's share.
TEST(MailDropPrivateNetworkTest, AnIpv6ClientIsCountedByItsNetwork) {
  if (!plx::test::in_private_network()) return;
  // The first three lie in 2001:db8:0:0::/64, the last in 2001:db8:0:1::/64.
  for (const char* address : {"2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8:0:1::2"}) {
    // With nodad the address can be used at once; otherwise it stays tentative while duplicates
    // are looked for, and binding to it could fail.
    const std::string command = std::string("ip -6 addr add ") + address + "/128 dev lo nodad";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  Options options = test::test_options();
  options.listen_address = "2001:db8::1";
  options.max_connections_per_address = 1;
  test::RunningDrop drop(options);
  RawClient first(RawClient::From{"2001:db8::2"}, "2001:db8::1", drop->smtp_port());
  EXPECT_EQ(first.line(), "220 drop.test ESMTP parlix mail drop");
  RawClient same_network(RawClient::From{"2001:db8::3"}, "2001:db8::1", drop->smtp_port());
  EXPECT_EQ(same_network.line(), "421 4.7.0 Too many connections; try again later");
  RawClient other_network(RawClient::From{"2001:db8:0:1::2"}, "2001:db8::1", drop->smtp_port());
  EXPECT_EQ(other_network.line(), "220 drop.test ESMTP parlix mail drop");
}

}  // namespace
}  // namespace plx::maildrop
