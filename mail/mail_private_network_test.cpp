// A server that is not on a loopback address never gets a password or an AUTH in the clear, and
// no mailbox is read from it in the clear. In
// a network namespace of the test's own, where 10.77.0.1 is an address of its loopback
// interface but no loopback address.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/imap_reader.h"
#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/pop3_reader.h"
#include "mail/smtp_sender.h"
#include "platform/text.h"
#include "testing/mail/scripted_imap_server.h"
#include "testing/mail/scripted_mail_server.h"
#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using ::testing::ElementsAre;

// Used both for the interface and for the scripted servers, so the address the readers and the
// sender connect to is the one added.
constexpr char kAddress[] = "10.77.0.1";

// Adds the address as a /32, a single host. False means that the ip command failed, and then no
// server could listen there.
bool add_the_address() {
  return std::system((std::string("ip addr add ") + kAddress + "/32 dev lo").c_str()) == 0;
}

// The password is set whatever the user name is, so the user name alone makes the difference
// between sending with and without a login.
std::shared_ptr<const MailEnvironmentSlot> environment(const std::string& smtp_user) {
  MailSettings settings;
  settings.smtp_username = smtp_user;
  settings.smtp_password = "s3cret";
  return std::make_shared<const MailEnvironmentSlot>(make_mail_environment(settings));
}

// Both halves use servers that offer no TLS. The POP3 reader must give up before it sends USER or
// PASS, and the SMTP sender must give up when it has a login to send, but deliver when it has
// none.
TEST(MailPrivateNetworkTest, NoPasswordInTheClearToAServerThatIsNotLoopback) {
  // Without the private network nothing below runs, since the address would have to be added to
  // the machine's own loopback interface.
  if (!test::in_private_network()) return;
  ASSERT_TRUE(add_the_address());
  asio::io_context io;
  std::vector<String> heard;

  test::Pop3Script pop3;
  pop3.mailbox = {"Subject: x\r\n\r\nx\r\n"};
  auto pop3_server = test::pop3_server(io, pop3, kAddress);
  // A pacer of 0 ms of the test's own, shared with no other reader.
  Pop3Reader reader(io, environment(""), std::make_shared<LoginPacer>(std::chrono::milliseconds(0)),
                    {.nummailretrieved = {},
                     .messageretrieved = {},
                     .statuschange = [&](const String& s) { heard.push_back(s); }});
  reader.set_popserver(from_utf8("pop3://" + pop3_server->address()));
  reader.set_username(u"bob");
  reader.set_password(u"s3cret");
  reader.checkmail();
  // Waits for exactly one status; the text is compared afterwards, so that a wrong one shows up in
  // the failure.
  ASSERT_TRUE(test::run_until(io, [&] { return heard.size() == 1; }));
  EXPECT_EQ(heard[0],
            u"10.77.0.1: the server offers no TLS (STLS); the password is not sent in the clear");
  // The status can come before the session has ended. Once the client has closed, the list of
  // commands is complete and can be compared as a whole.
  ASSERT_TRUE(test::run_until(io, [&] { return pop3_server->connections()[0]->client_closed; }));
  // The exact list shows that neither USER nor PASS went out: the reader asked for the
  // capabilities, found no STLS and left.
  EXPECT_THAT(pop3.commands, ElementsAre("CAPA", "QUIT"));

  test::SmtpScript smtp;
  // The server offers AUTH but no STARTTLS, so a sender that did not mind the clear text could log
  // in here.
  smtp.ehlo = "250-test\r\n250 AUTH PLAIN LOGIN\r\n";
  auto smtp_server = test::smtp_server(io, smtp, kAddress);
  for (const std::string user : {"", "ann"}) {
    SCOPED_TRACE(user.empty() ? "without a login" : "with a login");
    heard.clear();
    // The server and its script serve both rounds, so what the first round sent must go before the
    // second is compared.
    smtp.commands.clear();
    SmtpSender sender(io, environment(user),
                      {.statuschange = [&](const String& s) { heard.push_back(s); }});
    sender.set_fromaddress(u"ann@example.org");
    sender.set_smtpserver(from_utf8("smtp://" + smtp_server->address()));
    sender.set_toaddress(u"bob@example.net");
    sender.set_messagetext(u"hello");
    sender.sendmail();
    ASSERT_TRUE(test::run_until(io, [&] { return heard.size() == 1; }));
    // back() is the session of this round, as the first round's connection may still be in the
    // list.
    ASSERT_TRUE(
        test::run_until(io, [&] { return smtp_server->connections().back()->client_closed; }));
    if (user.empty()) {
      // Without a secret the message goes as plain SMTP does.
      EXPECT_EQ(heard[0], u"EMAIL SENT");
    } else {
      EXPECT_EQ(heard[0],
                u"10.77.0.1: the server offers no TLS (STARTTLS); the login is not sent in the "
                u"clear");
      // No AUTH, and no MAIL either: the message is not sent without the login instead.
      EXPECT_THAT(smtp.commands, ElementsAre("EHLO [10.77.0.1]", "QUIT"));
    }
  }
}

// A server that opens the session as logged in needs no password, so the refusal to send one would
// not protect the mailbox. The reader has to stop at the greeting.
TEST(MailPrivateNetworkTest, NoMailboxReadInTheClearFromAServerThatIsNotLoopback) {
  if (!test::in_private_network()) return;
  ASSERT_TRUE(add_the_address());
  asio::io_context io;
  std::vector<String> heard;
  test::ImapScript imap;
  imap.mailbox = {{"Subject: x\r\n\r\nx\r\n", "20-Dec-2026 23:00:00 +0000"}};
  // The greeting names STARTTLS, but IMAP allows that command only before the login, and PREAUTH
  // has already passed that point. TLS can therefore not be had on this session.
  imap.greeting = "* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS IDLE] logged in already\r\n";
  auto server = test::imap_server(io, imap, kAddress);
  ImapReader reader(io, environment(""), std::make_shared<LoginPacer>(std::chrono::milliseconds(0)),
                    {.nummailretrieved = {},
                     .messageretrieved = {},
                     .statuschange = [&](const String& s) { heard.push_back(s); }});
  reader.set_popserver(from_utf8("imap://" + server->address()));
  reader.set_username(u"bob");
  reader.set_password(u"s3cret");
  reader.checkmail();
  ASSERT_TRUE(test::run_until(io, [&] { return heard.size() == 1; }));
  EXPECT_EQ(heard[0],
            u"10.77.0.1: the server opens the session without TLS (PREAUTH); the mailbox is not "
            u"read in the clear");
  // Ensures that the session is over before the commands are found to be empty; a check made
  // earlier could miss one still on its way.
  ASSERT_TRUE(test::run_until(io, [&] { return server->connections()[0]->client_closed; }));
  EXPECT_TRUE(imap.commands.empty()) << "not a word in the clear, EXAMINE least of all";
}

}  // namespace
}  // namespace plx
