// Two controls on the real loop with the real factory meet through real mail: the caller's
// invitation goes through Postfix or the mail drop, the callee finds it through Dovecot or the
// mail drop and connects on the chat port. In a network namespace of the test's own, where
// port 4900 is free and the mail servers listen on its loopback.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "maildrop/mail_drop.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/mail/real_mail_servers.h"
#include "testing/mail/token_issuer.h"
#include "testing/manual_clock.h"
#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using Servers = test::RealMailServers;

// The handlers capture `this`, so a Placed must stay at the address where it was built. Statuses
// are kept one by one, which lets a test check their order, while chat text is appended to one
// string because a sentence may arrive in pieces.
struct Placed {
  Placed(testing::FakeSite& site, ComponentFactory& factory) : control(site, factory) {
    control.InitProperties();
    control.events().on_qconnecttostatus([this](const String& s) { connect_status.push_back(s); });
    control.events().on_qlistenstatus([this](const String& s) { listen_status.push_back(s); });
    control.events().on_qmessagereceived([this](const String& m) { heard += m; });
  }

  parlix control;
  std::vector<String> connect_status;
  std::vector<String> listen_status;
  String heard;
};

// For failure messages: each text goes on an indented line of its own, and an empty list gives an
// empty string.
std::string joined(const std::vector<String>& texts) {
  std::string all;
  for (const String& t : texts) all += "\n  " + to_utf8(t);
  return all;
}

// Where the caller sends and the callee reads, and as whom.
struct MailRoute {
  // Both servers are given in the forms that the control's own settings take, so a route also
  // chooses the protocol and whether TLS starts at once.
  std::string smtp_server;
  std::string pop3_server;
  std::string ca_file;
  std::string caller_address, caller_login, callee_address, callee_login, password;
  // Routes that leave this alone run on a plain chat link and expect the link watch to report
  // false for both sides.
  LinkSecurity security = LinkSecurity::off;
  // When set, both log in with OAuth 2.0 access tokens that these print, and no password.
  std::vector<std::string> caller_token_command = {};
  // Set it together with the caller's command: meet() looks only at the caller's to decide on
  // OAuth, so a callee command alone would be ignored.
  std::vector<std::string> callee_token_command = {};
};

// The caller sends its invitation, the callee finds it and connects, and they chat.
void meet(asio::io_context& io, const MailRoute& route) {
  // Only the call log and the fakes use this clock. The meeting itself runs on real time, hence
  // the limits in seconds below.
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  // This address goes into the invitation and is the one the callee connects to, so both controls
  // meet on the loopback.
  factory.set_advertised_address(u"127.0.0.1");
  MailSettings settings;
  settings.ca_file = route.ca_file;
  // The caller's login reaches the sender through the factory's settings; the callee's is set on
  // its control further down.
  settings.smtp_username = route.caller_login;
  settings.smtp_password = route.password;
  // One factory serves both controls, so the login method is switched for both at once, with one
  // command for the sender and another for the reader.
  if (!route.caller_token_command.empty()) {
    settings.login = MailLogin::oauth2;
    settings.smtp_token_command = route.caller_token_command;
    settings.token_command = route.callee_token_command;
  }
  factory.set_mail_settings(settings);
  factory.set_link_security(route.security);
  // Both controls share the factory, so this one list collects the report of each side.
  std::vector<bool> secure_links;
  factory.set_link_watch([&](const String&, bool secure) { secure_links.push_back(secure); });
  std::vector<String> handed_over;
  ComponentWatch watch;
  watch.message_retrieved = [&](const String& m) { handed_over.push_back(m); };
  factory.set_watch(watch);
  testing::FakeSite site;

  Placed connector(site, factory);
  connector.control.set_qhostemail(from_utf8(route.caller_address));
  connector.control.set_QSMTPMAILSERVER(from_utf8(route.smtp_server));
  connector.control.set_qconnecttoemail(from_utf8(route.callee_address));
  connector.control.qconnect();
  // The callee starts only after the sender has reported. A failed send would show another text
  // here and end the meeting early. A failed ASSERT leaves only meet(), so the lines after the
  // call in a test still run.
  ASSERT_TRUE(test::run_until(
      io, [&] { return !connector.connect_status.empty(); }, 30s));
  ASSERT_THAT(connector.connect_status, ElementsAre(u"waitnig for response..."));

  Placed waiter(site, factory);
  waiter.control.set_QPOPMAILSERVER(from_utf8(route.pop3_server));
  waiter.control.set_qusername(from_utf8(route.callee_login));
  waiter.control.set_qpassword(from_utf8(route.password));
  waiter.control.qlisten();
  // Three texts are expected at least: the count of recent messages, the address found and the
  // connection made. Postfix may still be delivering when the callee first looks, so the size
  // check and the Contains checks below leave room for more.
  ASSERT_TRUE(test::run_until(
      io, [&] { return connector.connect_status.size() == 2 && waiter.listen_status.size() >= 3; },
      60s))
      << "caller heard: " << joined(connector.connect_status)
      << "\ncallee heard: " << joined(waiter.listen_status);
  EXPECT_EQ(connector.connect_status[1],
            u"a connection established with the person you are trying to call");
  // The invitation is fresh: inside the default window of recent mail.
  EXPECT_THAT(waiter.listen_status, Contains(u"127.0.0.1: 1 message from the last 15 min"));
  EXPECT_THAT(waiter.listen_status, Contains(u"address of person trying to call has been found"));
  // Contains ignores order, so this line is what pins the connection as the last thing the callee
  // reports.
  EXPECT_EQ(waiter.listen_status.back(),
            u"a connection was made with someone attempting to call you");

  const bool secure = route.security != LinkSecurity::off;
  // One entry for each end of the link, and both must agree: with `offer` the list is {true,
  // true}, with `off` {false, false}.
  EXPECT_THAT(secure_links, ElementsAre(secure, secure));
  // The key line is the reader's: neither the control nor a watch of its host sees it.
  ASSERT_EQ(handed_over.size(), 1u);
  EXPECT_EQ(handed_over[0].find(u"parlix-link"), String::npos);
  // The address between asterisks, which the control looks for, must survive the removal of the
  // key line.
  EXPECT_NE(handed_over[0].find(u"*127.0.0.1*"), String::npos);

  waiter.control.qwsendmessage(u"hello from ann");
  // "hello from ann" has 14 characters. Waiting for the length rather than for one event allows
  // the text to arrive in parts.
  ASSERT_TRUE(test::run_until(io, [&] { return connector.heard.size() >= 14; }));
  EXPECT_EQ(connector.heard, u"hello from ann");
  connector.control.connectorclose();
  waiter.control.waiterclose();
}

// Bob invites Ann through Postfix; Ann's control reads her mailbox at `mailbox(servers)`.
void meet_through_postfix(std::string (*mailbox)(const Servers&)) {
  // `mailbox` is a function because the ports are known only after the servers have started. The
  // skip returns from this helper alone, so a test should do nothing after calling it. `servers`
  // lives until meet() is over and stops both servers when it goes.
  std::string why;
  auto servers = Servers::start(why);
  if (!servers) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why;
  asio::io_context io;
  meet(io, {.smtp_server = "smtp://127.0.0.1:" + std::to_string(servers->smtp_port()),
            .pop3_server = mailbox(*servers),
            .ca_file = servers->ca_file(),
            .caller_address = Servers::kBob,
            .caller_login = Servers::kBob,
            .callee_address = Servers::kAnn,
            .callee_login = Servers::kAnn,
            .password = Servers::kPassword});
}

TEST(ParlixThroughRealMailTest, TheInvitationGoesThroughPostfixAndIsFoundThroughDovecot) {
  if (!test::in_private_network()) return;
  meet_through_postfix(
      [](const Servers& s) { return "127.0.0.1:" + std::to_string(s.pop3s_port()); });
}

// The sending side is the same as above. Only the reader's URL changes, and it goes through the
// same QPOPMAILSERVER property: the scheme selects the protocol.
TEST(ParlixThroughRealMailTest, TheInvitationGoesThroughPostfixAndIsFoundOverImap) {
  if (!test::in_private_network()) return;
  meet_through_postfix(
      [](const Servers& s) { return "imap://127.0.0.1:" + std::to_string(s.imap_port()); });
}

// The issuer comes first because the servers need its port when they start. It works on the same
// loop that meet() runs, so it can answer while the mail logins are under way.
TEST(ParlixThroughRealMailTest, BothSidesOnAccessTokensMeetThroughPostfixAndDovecot) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  test::TokenIssuer issuer(io);
  std::string why;
  auto servers = Servers::start(why, {.introspection_port = issuer.port()});
  if (!servers) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why;
  issuer.issue("bob-token", Servers::kBob);
  issuer.issue("ann-token", Servers::kAnn);
  meet(io, {.smtp_server = "smtp://127.0.0.1:" + std::to_string(servers->smtp_port()),
            .pop3_server = "imaps://127.0.0.1:" + std::to_string(servers->imaps_port()),
            .ca_file = servers->ca_file(),
            .caller_address = Servers::kBob,
            .caller_login = Servers::kBob,
            .callee_address = Servers::kAnn,
            .callee_login = Servers::kAnn,
            .password = "",
            .caller_token_command = {"echo", "bob-token"},
            .callee_token_command = {"echo", "ann-token"}});
  // The reader must have logged in over IMAP with the token, and just once.
  EXPECT_EQ(servers->logins("imap", "OAUTHBEARER"), 1);
  // Postfix leaves its logins to Dovecot, so the sender's token is checked with the issuer as
  // well. Bob's comes first because the invitation is sent before Ann's control starts to read.
  EXPECT_THAT(issuer.asked(), ElementsAre("bob-token", "ann-token"));
}

TEST(ParlixThroughRealMailTest, TheInvitationGoesThroughTheMailDropBothWays) {
  if (!test::in_private_network()) return;
  // The process id keeps test processes that run at the same time apart. A directory left behind
  // under the same id is cleared first, so old mail cannot be found.
  const std::filesystem::path directory =
      std::filesystem::path(PARLIX_TEST_WORK_DIR) / ("mail-drop-" + std::to_string(getpid()));
  std::filesystem::remove_all(directory);
  {
    asio::io_context io;
    maildrop::Options options;
    options.directory = directory.string();
    // Port 0 lets the system choose a free port; the real numbers are read back from the drop
    // below.
    options.smtps_port = 0;
    options.pop3s_port = 0;
    maildrop::MailDrop drop(io, options);
    drop.add_user("bob", "drop-pw");
    drop.add_user("ann", "drop-pw");
    const std::string at = "127.0.0.1:";
    const std::string smtp_plain = "smtp://" + at + std::to_string(drop.smtp_port());
    const std::string pop3_plain = "pop3://" + at + std::to_string(drop.pop3_port());
    const std::string smtps = "smtps://" + at + std::to_string(drop.smtps_port());
    const std::string pop3s = "pop3s://" + at + std::to_string(drop.pop3s_port());
    // The four rows run on one drop and one loop. They vary the mail transport and the chat link
    // separately, so a secure link is tried over plain mail as well as over TLS.
    for (const auto& [smtp, pop3, security] :
         {std::tuple{smtp_plain, pop3_plain, LinkSecurity::off},
          std::tuple{smtps, pop3s, LinkSecurity::off},
          std::tuple{smtps, pop3s, LinkSecurity::require},
          std::tuple{smtp_plain, pop3_plain, LinkSecurity::offer}}) {
      SCOPED_TRACE(smtp + " and " + pop3 + ", link " + to_string(security));
      meet(io, {.smtp_server = smtp,
                .pop3_server = pop3,
                .ca_file = drop.certificate_path(),
                .caller_address = "bob@drop.test",
                .caller_login = "bob",
                .callee_address = "ann@drop.test",
                .callee_login = "ann",
                .password = "drop-pw",
                .security = security});
      // The next meeting starts from an empty mailbox again.
      std::filesystem::remove_all(directory / "mail" / "ann" / "new");
      std::filesystem::remove_all(directory / "mail" / "ann" / "cur");
      // Without this the second meeting would find two fresh messages, and the "1 message" text
      // and the single handed-over message would no longer hold. The directories are made again,
      // empty, because the drop is still running on them.
      std::filesystem::create_directories(directory / "mail" / "ann" / "new");
      std::filesystem::create_directories(directory / "mail" / "ann" / "cur");
    }
  }
  // Done after the block, when the drop and its loop are gone and nothing uses the directory any
  // more.
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace plx
