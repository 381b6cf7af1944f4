// The mail drop on real sockets on 127.0.0.1, with a raw client of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <chrono>
#include <thread>

#include "mail/base64.h"
#include "maildrop/certificate.h"
#include "testing/maildrop/gated_file_system.h"
#include "testing/maildrop/raw_client.h"
#include "testing/maildrop/running_drop.h"
#include "testing/maildrop/test_directory.h"

namespace plx::maildrop {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using test::RunningDrop;
using test::TestDirectory;

constexpr char kHost[] = "127.0.0.1";

std::unique_ptr<RawClient> smtp_client(MailDrop& drop) {
  auto c = std::make_unique<RawClient>(kHost, drop.smtp_port());
  EXPECT_EQ(c->line(), "220 drop.test ESMTP parlix mail drop");
  EXPECT_EQ(c->smtp("EHLO client.test").substr(0, 3), "250");
  return c;
}

// Logs in as bob over plain POP3 on loopback.
std::unique_ptr<RawClient> pop_client(MailDrop& drop) {
  auto c = std::make_unique<RawClient>(kHost, drop.pop3_port());
  EXPECT_EQ(c->line(), "+OK drop.test POP3 mail drop ready");
  EXPECT_EQ(c->pop("USER bob"), "+OK send PASS");
  // Only the first 7 characters, "+OK bob", are compared, as the number of messages and octets
  // after them differs from test to test.
  EXPECT_EQ(c->pop("PASS secret").substr(0, 7), "+OK bob");
  return c;
}

// The message as stored: the drop's two trace headers, then exactly what was sent.
std::string body_after_trace(const std::string& retrieved) {
  // The trace ends with the time zone of the Received line. The first match is taken, so the same
  // text further down in a message does no harm.
  const std::size_t end = retrieved.find("+0000\r\n");
  // rfind with position 0 asks whether the text starts so. It holds only for mail from alice@test
  // sent by a client that said EHLO client.test from 127.0.0.1.
  if (retrieved.rfind("Return-Path: <alice@test>\r\nReceived: from client.test ([127.0.0.1])", 0) !=
          0 ||
      end == std::string::npos) {
    // Equal to no message in these tests, so the caller's comparison fails and its output tells
    // why.
    return "<no trace headers>";
  }
  // "+0000\r\n" is 7 characters long; what follows it is the message.
  return retrieved.substr(end + 7);
}

TEST(MailDropTest, MessagesComeBackByteForByte) {
  std::string large;
  for (int i = 0; large.size() < 3 * 1024 * 1024; ++i) {
    large += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n.starts with a dot\r\n" : "\r\n");
  }
  struct Case {
    const char* name;
    std::string message;
  };
  // In "dot lines" the lone dot would end the message early if it were not doubled on the way in
  // and restored on the way out.
  const Case cases[] = {
      {"invitation",
       "Subject: call\r\n\r\nyou have received a request to connect from *10.0.0.7*\r\n"},
      {"dot lines", "Subject: dots\r\n\r\n.\r\n..\r\n.x\r\nend.\r\n"},
      {"non-ASCII",
       "Subject: =?utf-8?q?caf=C3=A9?=\r\n\r\n\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\r\n"},
      {"large", "Subject: big\r\n\r\n" + large},
      {"empty body", "Subject: nothing\r\n\r\n"},
  };
  // One drop for all the cases: nothing is deleted, so the mailbox grows by one message with each.
  RunningDrop drop(test::test_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto smtp = smtp_client(*drop);
    EXPECT_EQ(test::deliver(*smtp, "bob@drop.test", c.message), "250 2.0.0 Message stored");
    EXPECT_EQ(smtp->smtp("QUIT"), "221 2.0.0 drop.test closing");
    auto pop = pop_client(*drop);
    const std::string stat = pop->pop("STAT");
    // The count stands between the first and second space: in "+OK 3 120" the search from position
    // 4 finds the space at 5, and 5 - 4 = 1 character, "3", is taken. It is also the number of the
    // newest message, the one this case sent.
    const std::string count = stat.substr(4, stat.find(' ', 4) - 4);
    const std::string retr = pop->pop("RETR " + count);
    ASSERT_EQ(retr.rfind("+OK ", 0), 0u) << retr;
    const std::string retrieved = pop->pop_body();
    // The size announced is that of the message itself, without the dots added for the transfer.
    EXPECT_EQ(retr, "+OK " + std::to_string(retrieved.size()) + " octets");
    EXPECT_EQ(body_after_trace(retrieved), c.message);
    EXPECT_EQ(pop->pop("QUIT"), "+OK drop.test signing off");
  }
}

TEST(MailDropTest, AHostPutsMessagesInAndLooksAtWhatArrived) {
  RunningDrop drop(test::test_options());
  // Members of the drop must be called on the loop's thread, which on_loop sees to. "Bob" reaches
  // bob's mailbox, as case does not matter in names.
  drop.on_loop([&] { drop->deliver("Bob", "Subject: put\r\n\r\n.in\r\n"); });
  auto smtp = smtp_client(*drop);
  EXPECT_EQ(test::deliver(*smtp, "bob@drop.test", "Subject: sent\r\n\r\nx\r\n"),
            "250 2.0.0 Message stored");
  auto pop = pop_client(*drop);
  // 14 octets of Subject line, 2 of empty line and 5 of ".in" with its line end make 21: no trace
  // lines were added.
  EXPECT_EQ(pop->pop("RETR 1"), "+OK 21 octets");
  EXPECT_EQ(pop->pop_body(), "Subject: put\r\n\r\n.in\r\n");
  pop->pop("QUIT");
  std::vector<std::string> messages;
  drop.on_loop([&] { messages = drop->messages("bob"); });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Subject: put\r\n\r\n.in\r\n");
  EXPECT_EQ(body_after_trace(messages[1]), "Subject: sent\r\n\r\nx\r\n");
  // Reading an unknown user's mailbox gives an empty list, while delivering to one throws.
  drop.on_loop([&] { EXPECT_TRUE(drop->messages("carol").empty()); });
  try {
    // The exception is raised on the loop and must come back through on_loop to this thread for
    // the catch below to see it.
    drop.on_loop([&] { drop->deliver("carol", "x"); });
    ADD_FAILURE() << "delivered";
  } catch (const MailDropError& e) {
    EXPECT_STREQ(e.what(), "no such user: carol");
  }
}

TEST(MailDropTest, RefusalsOnTheWire) {
  RunningDrop drop(test::test_options());
  auto smtp = smtp_client(*drop);
  EXPECT_EQ(test::deliver(*smtp, "carol@drop.test", "x\r\n"),
            "550 5.1.1 <carol@drop.test>: no such user here");
  // Clears the transaction that the refused recipient left open, so that the next MAIL starts a
  // new one.
  smtp->smtp("RSET");
  EXPECT_EQ(smtp->smtp("MAIL FROM:<a@b>"), "250 2.1.0 Sender OK");
  EXPECT_EQ(smtp->smtp("RCPT TO:<bob@drop.test>"), "250 2.1.5 Recipient OK");
  EXPECT_EQ(smtp->smtp("DATA").substr(0, 3), "354");
  // The first line holds an LF without a CR. The refusal comes only after the final dot, so the
  // rest of the message is not taken for commands.
  smtp->send("bare\nline feed\r\n.\r\n");
  EXPECT_EQ(smtp->reply(), "550 5.6.0 A bare CR or LF in the message: lines must end with CR LF");
  // 1 + 3 + 1 + 5 = 10 bytes, NULs included. On loopback a login needs no TLS, so the password is
  // checked and found wrong (535) instead of being turned down unchecked (538).
  EXPECT_EQ(smtp->smtp("AUTH PLAIN " + base64_encode(std::string("\0bob\0guess", 10))),
            "535 5.7.8 Authentication credentials invalid");

  auto empty = std::make_unique<RawClient>(kHost, drop->pop3_port());
  empty->line();
  EXPECT_EQ(empty->pop("USER bob"), "+OK send PASS");
  EXPECT_EQ(empty->pop("PASS guess"), "-ERR [AUTH] wrong user name or password");
  // A failed PASS ends neither the session nor the chance to log in; the client starts again with
  // USER.
  EXPECT_EQ(empty->pop("USER bob"), "+OK send PASS");
  EXPECT_EQ(empty->pop("PASS secret"), "+OK bob has 0 messages (0 octets)");
  EXPECT_EQ(empty->pop("STAT"), "+OK 0 0");
  // LIST has a multi-line answer even for an empty mailbox: the status line, then the closing dot
  // alone, which pop_body reads as an empty text.
  EXPECT_EQ(empty->pop("LIST"), "+OK");
  EXPECT_EQ(empty->pop_body(), "");
}

TEST(MailDropTest, LimitsOfLinesAndSizeKeepTheSessionGoing) {
  Options options = test::test_options();
  // 64 * 1024 = 65536, the number announced after EHLO and named in the refusal.
  options.max_message_size = 64 * 1024;
  RunningDrop drop(options);
  auto smtp = smtp_client(*drop);
  EXPECT_NE(smtp->smtp("EHLO c").find("250-SIZE 65536"), std::string::npos);
  // An endless line: a megabyte with no line end, then its end.
  const std::string chunk(64 * 1024, 'x');
  // 16 pieces of 64 KiB make the megabyte. The empty command after them supplies just the line
  // end.
  for (int i = 0; i < 16; ++i) smtp->send(chunk);
  EXPECT_EQ(smtp->smtp(""), "500 5.5.2 Line too long (the limit is 4096 octets)");
  // The long line got a single answer: a second one would be read here in place of the reply to
  // NOOP.
  EXPECT_EQ(smtp->smtp("NOOP"), "250 2.0.0 OK");
  std::string big;
  while (big.size() <= 64 * 1024) big += std::string(900, 'y') + "\r\n";
  // Lines of 902 octets with their ends: 72 of them are 64944 octets, still within the limit, and
  // the 73rd brings 65846. Each line stays below 998, so only the size can be the reason for the
  // refusal.
  EXPECT_EQ(test::deliver(*smtp, "bob@x", big),
            "552 5.3.4 The message is larger than the limit of 65536 octets");
  // One character above the limit of 998, which does not count the line end.
  EXPECT_EQ(test::deliver(*smtp, "bob@x", std::string(999, 'z') + "\r\n"),
            "550 5.6.0 A line of the message is longer than 998 octets");
  // After three refusals the same session still stores a message.
  EXPECT_EQ(test::deliver(*smtp, "bob@x", "small\r\n"), "250 2.0.0 Message stored");
}

TEST(MailDropTest, AnIdleClientIsToldAndDisconnected) {
  Options options = test::test_options();
  options.idle_timeout = std::chrono::milliseconds(300);
  RunningDrop drop(options);
  // Both connections idle at the same time; what the drop tells the second waits in its socket
  // until the test has finished with the first.
  auto smtp = std::make_unique<RawClient>(kHost, drop->smtp_port());
  auto pop = std::make_unique<RawClient>(kHost, drop->pop3_port());
  smtp->line();
  pop->line();
  EXPECT_EQ(smtp->line(), "421 4.4.2 drop.test idle for too long, closing");
  EXPECT_TRUE(smtp->closed());
  EXPECT_EQ(pop->line(), "-ERR idle for too long, closing");
  EXPECT_TRUE(pop->closed());
}

TEST(MailDropTest, ClientsBeyondTheLimitAreToldToComeBackLater) {
  Options options = test::test_options();
  // All clients here come from one address, whose share would otherwise run out before the drop's
  // own limit.
  options.max_connections_per_address = options.max_connections;  // all from this machine
  RunningDrop drop(options);
  std::vector<std::unique_ptr<RawClient>> clients;
  // 64 must match the max_connections in force. Odd numbers go to SMTP and even ones to POP3, as
  // the limit is for all ports together.
  for (int i = 0; i < 64; ++i) {
    clients.push_back(
        std::make_unique<RawClient>(kHost, i % 2 ? drop->smtp_port() : drop->pop3_port()));
    // Reading the greeting before the next client connects makes sure this one has been accepted
    // and counted.
    ASSERT_NE(clients.back()->line(), "<closed>");
  }
  RawClient smtp(kHost, drop->smtp_port());
  EXPECT_EQ(smtp.line(), "421 4.7.0 Too many connections; try again later");
  EXPECT_TRUE(smtp.closed());
  RawClient pop(kHost, drop->pop3_port());
  EXPECT_EQ(pop.line(), "-ERR [SYS/TEMP] too many connections; try again later");
  // On a TLS port the refusal comes after the handshake, where the client can read it.
  RawClient pop3s(kHost, drop->pop3s_port(), true, drop->certificate_pem());
  EXPECT_EQ(pop3s.line(), "-ERR [SYS/TEMP] too many connections; try again later");

  // An odd index, so an SMTP client, which understands QUIT with this answer.
  EXPECT_EQ(clients[1]->smtp("QUIT"), "221 2.0.0 drop.test closing");
  EXPECT_TRUE(clients[1]->closed());
  // The drop lets go of a session once its connection is closed; bounded retries.
  std::string greeting;
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The client lives only for this statement, so a refused attempt is closed before the next one
    // is made.
    greeting = RawClient(kHost, drop->smtp_port()).line();
    if (greeting.rfind("220 ", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(greeting, "220 drop.test ESMTP parlix mail drop");
}

// Connections that have not begun their TLS handshake count like any other, and those being
// told to come back later are bounded too. Clients of one port are taken in the order they
// came, which keeps each step below certain.
TEST(MailDropTest, EveryConnectionCountsTheSilentOnesToo) {
  Options options = test::test_options();
  options.max_connections = 4;
  // Raised to the whole limit, as all these clients share one address.
  options.max_connections_per_address = 4;
  options.handshake_timeout = std::chrono::seconds(60);
  RunningDrop drop(options);
  // Two of the four places go to clients that never start TLS; told and smtp take the other two.
  RawClient silent1(kHost, drop->pop3s_port()), silent2(kHost, drop->pop3s_port());
  RawClient told(kHost, drop->pop3s_port(), true, drop->certificate_pem());
  EXPECT_EQ(told.line(), "+OK drop.test POP3 mail drop ready");
  RawClient smtp(kHost, drop->smtp_port());
  EXPECT_EQ(smtp.line(), "220 drop.test ESMTP parlix mail drop");
  // The fifth client finishes its handshake and hears the refusal. It has to be gone before the
  // silent ones below, or it would use up one of the four places for clients being told.
  RawClient full(kHost, drop->pop3s_port(), true, drop->certificate_pem());
  EXPECT_EQ(full.line(), "-ERR [SYS/TEMP] too many connections; try again later");
  EXPECT_TRUE(full.closed());

  // As many again may be hearing that they come too early; beyond, a client is closed unheard.
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<RawClient>(kHost, drop->smtps_port()));  // silent
  }
  // Four clients already wait to be told, and with a handshake time of 60 seconds they stay. This
  // one gets no handshake at all, only a closed connection.
  RawClient beyond(kHost, drop->smtps_port());
  EXPECT_TRUE(beyond.closed());

  // A served client that leaves frees its place.
  EXPECT_EQ(smtp.smtp("QUIT"), "221 2.0.0 drop.test closing");
  EXPECT_TRUE(smtp.closed());
  std::string greeting;
  // Until the place is free, an attempt is closed without a word, since the silent clients still
  // fill the places for those being told; the loop tries again after 20 ms.
  for (int attempt = 0; attempt < 50 && greeting.rfind("220 ", 0) != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    greeting = RawClient(kHost, drop->smtp_port()).line();
  }
  EXPECT_EQ(greeting, "220 drop.test ESMTP parlix mail drop");
}

// A handshake that does not come and a line that does not end each run out of their own time,
// however the client drips its bytes; the idle time is far off.
TEST(MailDropTest, AHandshakeAndALineHaveDeadlinesOfTheirOwn) {
  Options options = test::test_options();
  options.idle_timeout = std::chrono::seconds(60);
  options.line_timeout = std::chrono::milliseconds(500);
  options.handshake_timeout = std::chrono::milliseconds(300);
  // With a single place, served takes it and turned_away is one of those to be told of the limit,
  // so the handshake deadline is checked for both kinds.
  options.max_connections = 1;
  RunningDrop drop(options);
  {
    // Neither client sends a byte, so only the 300 ms for the handshake can close them.
    RawClient served(kHost, drop->pop3s_port()), turned_away(kHost, drop->smtps_port());
    EXPECT_TRUE(served.closed());
    EXPECT_TRUE(turned_away.closed());
  }
  struct Case {
    const char* name;
    bool smtp;
    std::vector<std::string> before;  // commands answered first
    std::string reply;
  };
  const Case cases[] = {
      {"SMTP command", true, {}, "421 4.4.2 drop.test the line took too long, closing"},
      {"line of a message",
       true,
       {"EHLO c", "MAIL FROM:<a@b>", "RCPT TO:<bob@x>", "DATA"},
       "421 4.4.2 drop.test the line took too long, closing"},
      {"POP3 command", false, {}, "-ERR the line took too long, closing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The drop lets go of the last client once its connection is closed; bounded retries.
    std::unique_ptr<RawClient> client;
    // The only place may still belong to the client before, in which case the greeting is a
    // refusal; that client is dropped and another tried. If none gets in, the pointer stays empty
    // and the assertion after the loop fails.
    for (int attempt = 0; attempt < 50; ++attempt) {
      client = std::make_unique<RawClient>(kHost, c.smtp ? drop->smtp_port() : drop->pop3_port());
      const std::string greeting = client->line();
      if (greeting.rfind("220 ", 0) == 0 || greeting.rfind("+OK ", 0) == 0) break;
      client.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(client);
    // These bring the session to the point where the unfinished line belongs to a message instead
    // of a command.
    for (const std::string& command : c.before) client->smtp(command);
    // A byte every 100 ms, never a whole line, until the drop answers (at most 4 s).
    int sent = 0;
    try {
      // The line must be whole 500 ms after its first byte, so the answer is due after about 5
      // bytes. A timer started anew by each byte would never run out at this pace, and all 40
      // would be sent.
      for (; sent < 40 && !client->answered(); ++sent) {
        client->send("N");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const std::system_error&) {
      // the drop closed the connection
    }
    EXPECT_LT(sent, 40) << "the drop kept waiting for a line that came a byte at a time";
    EXPECT_EQ(client->line(), c.reply);
  }
}

// After a failed login, the next login from that address waits before it is checked, on a
// timer: the drop serves others meanwhile, and the user, from the same address, gets in after
// the wait rather than being shut out.
TEST(MailDropTest, AfterAFailedLoginTheNextFromThatAddressWaitsWhileOthersAreServed) {
  Options options = test::test_options();
  // Long enough for the other client to be served, and checked on, while the login is held.
  options.login_delay = std::chrono::seconds(3);
  RunningDrop drop(options);
  const RawClient::From shared{"127.0.0.2"};
  RawClient guesser(shared, kHost, drop->pop3_port());
  guesser.line();
  EXPECT_EQ(guesser.pop("USER bob"), "+OK send PASS");
  EXPECT_EQ(guesser.pop("PASS guess"), "-ERR [AUTH] wrong user name or password");
  // A second connection from the guesser's address: the wait belongs to the address, not to the
  // connection that failed.
  RawClient user(shared, kHost, drop->pop3_port());
  user.line();
  EXPECT_EQ(user.pop("USER bob"), "+OK send PASS");
  // Sent without reading the answer, which comes only after the wait; pop would block here and
  // leave nothing to observe.
  user.send("PASS secret\r\n");
  RawClient other(kHost, drop->smtp_port());
  EXPECT_EQ(other.line(), "220 drop.test ESMTP parlix mail drop");
  EXPECT_EQ(other.smtp("NOOP"), "250 2.0.0 OK");
  EXPECT_FALSE(user.answered());
  // Blocks until the wait is over. The right password is then accepted, though the failure before
  // it came from the same address.
  EXPECT_EQ(user.line(), "+OK bob has 0 messages (0 octets)");
}

TEST(MailDropTest, TlsWithTheCertificateTheDropMadeVerifiedByTheClient) {
  RunningDrop drop(test::test_options());
  const std::string ca = drop->certificate_pem();
  ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_TRUE(drop->certificate_path().empty());  // in memory

  auto smtp = smtp_client(*drop);
  EXPECT_EQ(smtp->smtp("STARTTLS"), "220 2.0.0 Ready to start TLS");
  smtp->start_tls(ca);
  const std::string ehlo = smtp->smtp("EHLO client.test");
  // Once TLS is on, STARTTLS is no longer offered.
  EXPECT_EQ(ehlo.find("STARTTLS"), std::string::npos);
  EXPECT_NE(ehlo.find("AUTH PLAIN LOGIN"), std::string::npos);
  EXPECT_EQ(smtp->smtp("AUTH PLAIN " + base64_encode(std::string("\0bob\0secret", 11))),
            "235 2.7.0 Authentication successful");
  EXPECT_EQ(test::deliver(*smtp, "bob@drop.test", "over STARTTLS\r\n"), "250 2.0.0 Message stored");

  auto smtps = std::make_unique<RawClient>(kHost, drop->smtps_port(), true, ca, "localhost");
  EXPECT_EQ(smtps->line(), "220 drop.test ESMTP parlix mail drop");
  smtps->smtp("EHLO client.test");
  EXPECT_EQ(test::deliver(*smtps, "bob@drop.test", "over SMTPS\r\n"), "250 2.0.0 Message stored");

  auto pop = std::make_unique<RawClient>(kHost, drop->pop3_port());
  pop->line();
  EXPECT_EQ(pop->pop("STLS"), "+OK begin TLS negotiation");
  pop->start_tls(ca);
  EXPECT_EQ(pop->pop("USER bob"), "+OK send PASS");
  // 18 characters reach just past the count; the total of octets that follows depends on the trace
  // lines.
  EXPECT_EQ(pop->pop("PASS secret").substr(0, 18), "+OK bob has 2 mess");
  pop->pop("RETR 1");
  // Message 1 is the one sent over STARTTLS after a login; in ESMTPSA the S stands for TLS and the
  // A for the authentication.
  EXPECT_NE(pop->pop_body().find("with ESMTPSA;"), std::string::npos);
  pop->pop("QUIT");

  auto pop3s = std::make_unique<RawClient>(kHost, drop->pop3s_port(), true, ca, "::1");
  EXPECT_EQ(pop3s->line(), "+OK drop.test POP3 mail drop ready");
  EXPECT_EQ(pop3s->pop("USER bob"), "+OK send PASS");
  EXPECT_EQ(pop3s->pop("PASS secret").substr(0, 18), "+OK bob has 2 mess");
  pop3s->pop("RETR 2");
  EXPECT_EQ(body_after_trace(pop3s->pop_body()), "over SMTPS\r\n");
  // The end of a TLS session is told (close_notify), not just a cut of the connection.
  EXPECT_EQ(pop3s->pop("QUIT"), "+OK drop.test signing off");
  EXPECT_TRUE(pop3s->closed());
  // Tells an orderly end of TLS from a connection that was just cut, a difference closed() alone
  // does not show.
  EXPECT_FALSE(pop3s->truncated());
  EXPECT_EQ(smtps->smtp("QUIT"), "221 2.0.0 drop.test closing");
  EXPECT_TRUE(smtps->closed());
  EXPECT_FALSE(smtps->truncated());
}

TEST(MailDropTest, ANameTheCertificateDoesNotHoldFailsTheClientsCheck) {
  RunningDrop drop(test::test_options());
  // The client checks the certificate as it is constructed, so the failed handshake is thrown from
  // the constructor.
  EXPECT_THROW(RawClient(kHost, drop->pop3s_port(), true, drop->certificate_pem(), "mail.example"),
               std::system_error);
  RunningDrop other(test::test_options());  // another drop, another certificate
  // The names would fit, but the certificate shown is not the one the client trusts.
  EXPECT_THROW(RawClient(kHost, drop->smtps_port(), true, other->certificate_pem()),
               std::system_error);
}

TEST(MailDropTest, AMessageSurvivesARestartWithTheSameDirectory) {
  test::TestDirectory dir;
  Options options = test::test_options();
  options.directory = dir.path() + "/drop";
  std::string certificate;
  {
    RunningDrop drop(options);
    // The certificate is kept beside the mail, and its key can be read by the owner only.
    EXPECT_EQ(drop->certificate_path(), dir.path() + "/drop/tls/cert.pem");
    EXPECT_EQ(test::TestDirectory::mode(dir.path() + "/drop/tls/key.pem"), 0600);
    certificate = drop->certificate_pem();
    auto smtp = smtp_client(*drop);
    EXPECT_EQ(test::deliver(*smtp, "bob@drop.test", "Subject: kept\r\n\r\nstill here\r\n"),
              "250 2.0.0 Message stored");
    // Stored for good before the 250: the file is already in new/.
    EXPECT_EQ(test::TestDirectory::list(dir.path() + "/drop/mail/bob/new").size(), 1u);
  }
  RunningDrop again(options);
  // The second drop reads the certificate from the directory instead of making one. A client that
  // trusts the old one can therefore still connect, as the last lines of the test check.
  EXPECT_EQ(again->certificate_pem(), certificate);
  auto pop = pop_client(*again);
  EXPECT_EQ(pop->pop("STAT").substr(0, 6), "+OK 1 ");
  pop->pop("RETR 1");
  EXPECT_EQ(body_after_trace(pop->pop_body()), "Subject: kept\r\n\r\nstill here\r\n");
  auto pop3s = std::make_unique<RawClient>(kHost, again->pop3s_port(), true, certificate);
  EXPECT_EQ(pop3s->line(), "+OK drop.test POP3 mail drop ready");
}

// A message for ann and bob whose copy for bob cannot be stored: the client is told to try
// again, and however often it does, no mailbox gets two copies. A mailbox known not to store
// is refused as its recipient is named, and the others get the message.
TEST(MailDropTest, AMessageStoredForSomeRecipientsOnlyIsStoredForNoneAndARetryOnce) {
  test::TestDirectory dir;
  Options options = test::test_options();
  options.directory = dir.path() + "/drop";
  RunningDrop drop(options);
  drop.on_loop([&] { drop->add_user("ann", "pw"); });
  const std::string mail = dir.path() + "/drop/mail";
  const std::string bob_new = mail + "/bob/new";
  // Replaces bob's new/ with a plain file, so that no message can be moved into it. Messages
  // already there are deleted with it.
  auto break_bob = [&] {
    std::filesystem::remove_all(bob_new);
    std::ofstream(bob_new) << "a file where new/ should be";
  };
  // Opens a transaction for both and returns the client before DATA, so that a test can still
  // change the disk between RCPT and the storing. Ann is accepted each time; the answer for bob is
  // up to the caller.
  auto send_to_both = [&](const std::string& bob_reply) {
    auto smtp = smtp_client(*drop);
    EXPECT_EQ(smtp->smtp("MAIL FROM:<alice@test>"), "250 2.1.0 Sender OK");
    EXPECT_EQ(smtp->smtp("RCPT TO:<ann@drop.test>"), "250 2.1.5 Recipient OK");
    EXPECT_EQ(smtp->smtp("RCPT TO:<bob@drop.test>"), bob_reply);
    return smtp;
  };

  auto first = send_to_both("250 2.1.5 Recipient OK");
  break_bob();  // after RCPT, so that it shows only when the copies are stored
  EXPECT_EQ(first->smtp("DATA").substr(0, 4), "354 ");
  // smtp() adds the line end, which completes the lone dot that ends the message.
  EXPECT_EQ(first->smtp("Subject: for two\r\n\r\nhello\r\n."),
            "451 4.3.0 The message could not be stored; try again later");
  // Ann's copy must not remain: the client was told to try again, and the retry would give her a
  // second one.
  EXPECT_EQ(test::TestDirectory::list(mail + "/ann/new"), std::vector<std::string>{});
  // The file has to go first, since the directory takes its name.
  std::filesystem::remove(bob_new);
  std::filesystem::create_directory(bob_new);
  auto retry = send_to_both("250 2.1.5 Recipient OK");
  EXPECT_EQ(retry->smtp("DATA").substr(0, 4), "354 ");
  EXPECT_EQ(retry->smtp("Subject: for two\r\n\r\nhello\r\n."), "250 2.0.0 Message stored");
  EXPECT_EQ(test::TestDirectory::list(mail + "/ann/new").size(), 1u);
  EXPECT_EQ(test::TestDirectory::list(bob_new).size(), 1u);

  // Broken before RCPT this time, so the refusal comes with the recipient. It is a temporary one
  // (451), and the transaction goes on for ann alone.
  break_bob();
  auto known =
      send_to_both("451 4.3.0 <bob@drop.test>: the mailbox cannot take mail now; try again later");
  EXPECT_EQ(known->smtp("DATA").substr(0, 4), "354 ");
  EXPECT_EQ(known->smtp("Subject: for ann\r\n\r\nonly\r\n."), "250 2.0.0 Message stored");
  // One message from the retry and this one.
  EXPECT_EQ(test::TestDirectory::list(mail + "/ann/new").size(), 2u);
}

TEST(MailDropTest, ACertificateItIsGivenIsTheOneItShows) {
  test::TestDirectory dir;
  const CertificateFiles made = make_self_signed({"mail.lan"});
  std::ofstream(dir.path() + "/c.pem") << made.certificate_pem;
  std::ofstream(dir.path() + "/k.pem") << made.key_pem;
  Options options = test::test_options();
  // The drop has a directory in which it could make a certificate; the files named below take
  // precedence, and no tls/ appears in it.
  options.directory = dir.path() + "/drop";
  options.certificate_file = dir.path() + "/c.pem";
  options.key_file = dir.path() + "/k.pem";
  RunningDrop drop(options);
  EXPECT_EQ(drop->certificate_path(), dir.path() + "/c.pem");
  EXPECT_EQ(drop->certificate_pem(), made.certificate_pem);
  EXPECT_EQ(test::TestDirectory::mode(dir.path() + "/drop/tls"), -1);  // nothing made
  RawClient smtps(kHost, drop->smtps_port(), true, made.certificate_pem, "mail.lan");
  EXPECT_EQ(smtps.line(), "220 drop.test ESMTP parlix mail drop");
}

TEST(MailDropTest, AUserAddedToTheFileWhileItRunsIsKnownAtTheNextConnection) {
  test::TestDirectory dir;
  Options options = test::test_options();
  options.users_file = dir.path() + "/users";
  add_user_to_file(options.users_file, "alice", "one");
  RunningDrop drop(options);  // and bob, added by the host
  {
    auto smtp = smtp_client(*drop);
    smtp->smtp("MAIL FROM:<a@b>");
    EXPECT_EQ(smtp->smtp("RCPT TO:<carol@x>"), "550 5.1.1 <carol@x>: no such user here");
  }
  // The session before this has ended; the changed file is read when the next client connects,
  // just below.
  add_user_to_file(options.users_file, "carol", "two");
  auto smtp = smtp_client(*drop);
  smtp->smtp("MAIL FROM:<a@b>");
  // Bob is not in the file, so his acceptance shows that reading it again keeps the users added
  // with add_user.
  for (const char* user : {"alice", "bob", "carol"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(smtp->smtp(std::string("RCPT TO:<") + user + "@x>"), "250 2.1.5 Recipient OK");
  }
  // A line without a colon makes the whole file invalid, not just that line.
  std::ofstream(options.users_file, std::ios::app) << "broken line\n";
  auto after = smtp_client(*drop);  // a file that cannot be read keeps the users as they were
  after->smtp("MAIL FROM:<a@b>");
  EXPECT_EQ(after->smtp("RCPT TO:<carol@x>"), "250 2.1.5 Recipient OK");
}

TEST(MailDropTest, StartLinesTellPortsMailboxesUsersAndCertificate) {
  Options options = test::test_options();
  // A listener that is off has no start line, and its port reads as 0.
  options.pop3s_port.reset();
  RunningDrop drop(options);
  const std::vector<std::string> lines = drop->start_lines();
  const std::vector<std::string> expected = {
      "SMTP on 127.0.0.1:" + std::to_string(drop->smtp_port()) + " (STARTTLS)",
      "SMTPS on 127.0.0.1:" + std::to_string(drop->smtps_port()) + " (TLS)",
      "POP3 on 127.0.0.1:" + std::to_string(drop->pop3_port()) + " (STLS)",
      "mailboxes in memory: mail is lost when the drop stops",
      "users: bob",
      "certificate: made in memory for this run",
  };
  // The whole list is compared, so an extra line, such as the notice about other machines, would
  // fail the test too.
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(drop->pop3s_port(), 0);
}

TEST(MailDropTest, BadOptionsAreRefusedWithAClearText) {
  // Never run: each error below must come from the constructor itself.
  asio::io_context io;
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    std::string error;
  };
  test::TestDirectory dir;
  const std::string bad_users = dir.path() + "/users";
  std::ofstream(bad_users) << "bob\n";
  const Case cases[] = {
      {"address", [](Options& o) { o.listen_address = "localhost"; },
       "the listen address \"localhost\" is not a numeric IPv4 or IPv6 address"},
      {"half a certificate", [](Options& o) { o.certificate_file = "/x"; },
       "give both a certificate file and its key file, or neither"},
      {"missing certificate",
       [](Options& o) {
         o.certificate_file = "/nonexistent/c";
         // The key file is named as well, or the check for half a pair would answer before any
         // file is read.
         o.key_file = "/k";
       },
       "cannot read the certificate file /nonexistent/c: No such file or directory"},
      {"bad certificate name", [](Options& o) { o.certificate_names = {"a,DNS:b"}; },
       "cannot make the TLS certificate: \"a,DNS:b\" is neither a host name nor an address"},
      {"users file", [&](Options& o) { o.users_file = bad_users; },
       bad_users + " line 1: expected name:hash"},
      {"no connection from an address", [](Options& o) { o.max_connections_per_address = 0; },
       "the connection limits and the addresses remembered must be above 0"},
      {"no login delay", [](Options& o) { o.login_delay = std::chrono::seconds(0); },
       "the login delay must be above 0"},
      {"no time for a line", [](Options& o) { o.line_timeout = std::chrono::seconds(0); },
       "the line time-out must be above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options for each case, so that only the one change can be what is refused.
    Options options = test::test_options();
    c.change(options);
    try {
      MailDrop drop(io, options);
      ADD_FAILURE() << "made";
    } catch (const MailDropError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  Options half = test::test_options();
  half.directory = dir.path() + "/half";
  ASSERT_EQ(::mkdir(half.directory.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((half.directory + "/tls").c_str(), 0700), 0);
  // A certificate without its key: the drop refuses to start and names both files, and does not
  // replace what it found.
  std::ofstream(half.directory + "/tls/cert.pem") << "x";
  try {
    MailDrop drop(io, half);
    ADD_FAILURE() << "made";
  } catch (const MailDropError& e) {
    EXPECT_EQ(std::string(e.what()), "found " + half.directory + "/tls/cert.pem without " +
                                         half.directory +
                                         "/tls/key.pem: remove it to have a new certificate made");
  }

  MailDrop first(io, test::test_options());
  Options same = test::test_options();
  // The first drop is still alive and has held its port since construction, though its loop does
  // not run.
  same.smtp_port = first.smtp_port();
  try {
    MailDrop second(io, same);
    ADD_FAILURE() << "made";
  } catch (const MailDropError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot listen for SMTP on 127.0.0.1:" + std::to_string(first.smtp_port()) +
                  ": Address already in use");
  }
}

// Password checks and deliveries run on the drop's workers: one that takes long holds no other
// session, and a session or the drop that ends while one is in flight neither crashes nor loses
// a message. Deliveries go through a gate the test holds closed; "slow" is a user whose hash
// takes about a second to check.
class MailDropWorkersTest : public ::testing::Test {
 protected:
  MailDropWorkersTest() {
    Options options = test::test_options();
    options.directory = dir.path() + "/drop";
    options.file_system = &files;
    options.users_file = dir.path() + "/users";
    // The rounds in this SHA-512 hash make each check slow. No password hashes to "x", so a login
    // as slow does the full work and then fails.
    std::ofstream(options.users_file) << "slow:$6$rounds=2000000$saltsalt$x\n";
    drop = std::make_unique<RunningDrop>(options);
  }
  ~MailDropWorkersTest() override {
    files.open_gate();  // else the drop's end would wait for a held flush for ever
    drop.reset();
  }

  // The first star gives the RunningDrop, the second the MailDrop it runs.
  MailDrop& mail_drop() { return **drop; }
  // Sends a message for bob up to its end, without reading the answer to the end.
  static void send_message(RawClient& smtp, const std::string& body) {
    EXPECT_EQ(smtp.smtp("MAIL FROM:<alice@test>"), "250 2.1.0 Sender OK");
    EXPECT_EQ(smtp.smtp("RCPT TO:<bob@drop.test>"), "250 2.1.5 Recipient OK");
    EXPECT_EQ(smtp.smtp("DATA").substr(0, 4), "354 ");
    // The body must end with CR LF, or the dot would not stand on a line of its own. Nothing is
    // dot-stuffed here, so no line of the body may start with a dot.
    smtp.send(body + ".\r\n");
  }
  // Looks at bob's Maildir on the disk directly, so it works after the drop has ended as well.
  std::vector<std::string> files_in(const char* sub) const {
    return TestDirectory::list(dir.path() + "/drop/mail/bob/" + sub);
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    drop->on_loop([&] { out = mail_drop().messages("bob"); });
    return out;
  }

  // The order matters: members are destroyed from the last to the first, so the drop goes before
  // the file system and the directory it uses.
  TestDirectory dir;
  test::GatedFileSystem files;
  std::unique_ptr<RunningDrop> drop;
};

TEST_F(MailDropWorkersTest, AStoreWaitingForTheDiskHoldsNoOtherSession) {
  files.close_gate();
  auto held = smtp_client(mail_drop());
  send_message(*held, "Subject: held\r\n\r\nat the gate\r\n");
  // From here on it is certain that the delivery is under way and stuck at the gate.
  ASSERT_TRUE(files.wait_until_held(1));
  auto pop = pop_client(mail_drop());  // its login is checked on another worker
  // The message at the gate is not in the mailbox yet.
  EXPECT_EQ(pop->pop("STAT"), "+OK 0 0");
  auto smtp = smtp_client(mail_drop());
  EXPECT_EQ(smtp->smtp("NOOP"), "250 2.0.0 OK");
  // The client must not hear 250 before its message is stored.
  EXPECT_FALSE(held->answered());
  files.open_gate();
  EXPECT_EQ(held->reply(), "250 2.0.0 Message stored");
  EXPECT_EQ(files_in("new").size(), 1u);
}

TEST_F(MailDropWorkersTest, ASlowLoginHoldsNoOtherSession) {
  RawClient slow(kHost, mail_drop().pop3_port());
  slow.line();
  EXPECT_EQ(slow.pop("USER slow"), "+OK send PASS");
  slow.send("PASS guess\r\n");
  std::this_thread::sleep_for(100ms);  // its check has begun
  // Bob's login starts later and finishes first. The check below that slow has no answer yet holds
  // only while its hash is still being computed.
  auto pop = pop_client(mail_drop());
  EXPECT_EQ(pop->pop("STAT"), "+OK 0 0");
  EXPECT_FALSE(slow.answered());
  EXPECT_EQ(slow.line(), "-ERR [AUTH] wrong user name or password");
}

TEST_F(MailDropWorkersTest, AClientThatLeavesWhileItsMessageIsStoredLosesNothing) {
  auto smtp = smtp_client(mail_drop());
  EXPECT_EQ(test::deliver(*smtp, "bob@drop.test", "Subject: one\r\n\r\nfirst\r\n"),
            "250 2.0.0 Message stored");
  files.close_gate();
  send_message(*smtp, "Subject: two\r\n\r\nsecond\r\n");
  ASSERT_TRUE(files.wait_until_held(1));
  // Closes the connection while the delivery is held, before any answer could be sent.
  smtp.reset();
  files.open_gate();
  // The delivery in flight goes on to its end, and its answer finds the client gone.
  std::vector<std::string> stored;
  // Nobody is left to be told when the message is stored, so the mailbox is polled, for about 2
  // seconds at most.
  for (int attempt = 0; attempt < 100 && stored.size() < 2; ++attempt) {
    std::this_thread::sleep_for(20ms);
    stored = messages();
  }
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(body_after_trace(stored[0]), "Subject: one\r\n\r\nfirst\r\n");
  EXPECT_EQ(body_after_trace(stored[1]), "Subject: two\r\n\r\nsecond\r\n");
  // The drop still serves new clients after answering one that had left.
  EXPECT_EQ(smtp_client(mail_drop())->smtp("NOOP"), "250 2.0.0 OK");
}

// Stopped with a delivery and a login in flight, the drop closes their connections at once;
// its end waits for both, so that the message is stored whole and nothing runs after it.
TEST_F(MailDropWorkersTest, TheDropStoppedWithWorkInFlightClosesAndEndsCleanly) {
  files.close_gate();
  auto smtp = smtp_client(mail_drop());
  send_message(*smtp, "Subject: late\r\n\r\nin flight\r\n");
  ASSERT_TRUE(files.wait_until_held(1));
  RawClient login(kHost, mail_drop().pop3_port());
  login.line();
  EXPECT_EQ(login.pop("USER slow"), "+OK send PASS");
  login.send("PASS guess\r\n");
  std::this_thread::sleep_for(100ms);  // its check has begun
  // Both connections close while the gate is still shut and the hash still being computed, so
  // stop() does not wait for the work.
  drop->on_loop([&] { mail_drop().stop(); });
  EXPECT_EQ(smtp->line(), "<closed>");
  EXPECT_EQ(login.line(), "<closed>");
  // drop.reset() blocks this thread until the held delivery has ended, so the gate must be opened
  // from another one. The 200 ms let the drop's end begin first.
  std::thread opener([&] {
    std::this_thread::sleep_for(200ms);
    files.open_gate();
  });
  drop.reset();
  opener.join();
  EXPECT_EQ(files_in("new").size(), 1u);
  // Nothing is left half written: the message has moved from tmp/ to new/ although its client was
  // cut off.
  EXPECT_EQ(files_in("tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace plx::maildrop
