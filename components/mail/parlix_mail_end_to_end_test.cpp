// Two controls on the real loop with the real factory meet through real mail: the caller's
// invitation goes through Postfix, the callee finds it through Dovecot and connects on the
// chat port. In a network namespace of the test's own, where port 4900 is free and the mail
// servers listen on its loopback.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/asio_component_factory.h"
#include "components/mail/real_mail_servers.h"
#include "components/private_network.h"
#include "components/test_loop.h"
#include "control/parlix.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using Servers = test::RealMailServers;

// A control together with what its events said. The handlers capture `this`, so an object must
// stay where it was built.
struct Placed {
  Placed(testing::FakeSite& site, ComponentFactory& factory) : control(site, factory) {
    control.InitProperties();
    control.events().on_qconnecttostatus([this](const String& s) { connect_status.push_back(s); });
    control.events().on_qlistenstatus([this](const String& s) { listen_status.push_back(s); });
    // Appended, not replaced, because a message may arrive in several pieces.
    control.events().on_qmessagereceived([this](const String& m) { heard += m; });
  }

  parlix control;
  std::vector<String> connect_status;
  std::vector<String> listen_status;
  String heard;
};

TEST(ParlixThroughRealMailTest, TheInvitationGoesThroughPostfixAndIsFoundThroughDovecot) {
  if (!test::in_private_network()) return;
  std::string why;
  auto servers = Servers::start(why);
  // Where the servers cannot start, the test is skipped with the reason that start left in `why`,
  // so it does not count as a failure.
  if (!servers) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why;

  // Declared before the factory and the controls, so it is destroyed after them and outlives
  // whatever they still have on the loop.
  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  // The invitation names this address and the waiter connects to the one it finds in the mail, so
  // it must be reachable inside the namespace.
  factory.set_advertised_address(u"127.0.0.1");
  MailSettings settings;
  settings.ca_file = servers->ca_file();
  settings.smtp_username = Servers::kBob;
  settings.smtp_password = Servers::kPassword;
  factory.set_mail_settings(settings);
  testing::FakeSite site;

  Placed connector(site, factory);
  connector.control.set_qhostemail(from_utf8(Servers::kBob));
  connector.control.set_QSMTPMAILSERVER(
      from_utf8("smtp://127.0.0.1:" + std::to_string(servers->smtp_port())));
  // The invitation must go to the account whose mailbox the waiter opens below; both use kAnn.
  connector.control.set_qconnecttoemail(from_utf8(Servers::kAnn));
  connector.control.qconnect();
  // The first status is awaited before the waiter exists, so the two halves of the call are
  // started one after the other.
  ASSERT_TRUE(test::run_until(
      io, [&] { return !connector.connect_status.empty(); }, 30s));
  EXPECT_THAT(connector.connect_status, ElementsAre(u"waitnig for response..."));

  Placed waiter(site, factory);
  waiter.control.set_QPOPMAILSERVER(
      from_utf8("127.0.0.1:" + std::to_string(servers->pop3s_port())));
  waiter.control.set_qusername(from_utf8(Servers::kAnn));
  waiter.control.set_qpassword(from_utf8(Servers::kPassword));
  waiter.control.qlisten();
  // Waits for both ends, since either may report the connection first: the connector's second text
  // and at least three from the waiter.
  ASSERT_TRUE(test::run_until(
      io, [&] { return connector.connect_status.size() == 2 && waiter.listen_status.size() >= 3; },
      60s));
  EXPECT_EQ(connector.connect_status[1],
            u"a connection established with the person you are trying to call");
  // This is the reader's count text, and the singular form shows that the invitation is the only
  // mail in the box. Contains leaves room for other status texts around it.
  EXPECT_THAT(waiter.listen_status, Contains(u"127.0.0.1: 1 message"));
  EXPECT_THAT(waiter.listen_status, Contains(u"address of person trying to call has been found"));
  EXPECT_EQ(waiter.listen_status.back(),
            u"a connection was made with someone attempting to call you");

  waiter.control.qwsendmessage(u"hello from ann");
  // "hello from ann" has 14 characters. The wait goes by length because the text may come in
  // parts; the next line then compares the whole.
  ASSERT_TRUE(test::run_until(io, [&] { return connector.heard.size() >= 14; }));
  EXPECT_EQ(connector.heard, u"hello from ann");
  connector.control.connectorclose();
  waiter.control.waiterclose();
}

}  // namespace
}  // namespace plx
