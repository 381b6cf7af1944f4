// One control on the real loop, with real timers and sockets and fake mail components, called
// on the chat port by a plain TCP client. In a network namespace of its own, where port 4900
// is free.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "platform/text.h"
#include "rendezvous/chat_port.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"
#include "testing/net/private_network.h"
#include "testing/net/real_loop_fake_mail.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The real loop with real timers and sockets; the mail components are fakes, whose log is
// the only user of the manual clock.
struct ParlixOnTheRealLoopTest : ::testing::Test {
  void SetUp() override { real.set_advertised_address(u"127.0.0.1"); }

  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents mail{clock, log};
  AsioComponentFactory real{io, mail};
  test::RealLoopFakeMail factory{real, mail};
  testing::FakeSite site;
};

// A control placed anew, and what its host hears from it.
struct Placed {
  explicit Placed(ParlixOnTheRealLoopTest& t) : control(t.site, t.factory) {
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

TEST_F(ParlixOnTheRealLoopTest, AfterQconnectACallerOnTheChatPortIsConnectedAndHeard) {
  if (!test::in_private_network()) return;
  Placed connector(*this);
  connector.control.set_qconnecttoemail(u"callee@example.org");
  connector.control.qconnect();
  EXPECT_THAT(log.lines_with("messagetext"), ElementsAre(HasSubstr("127.0.0.1")));

  test::RawPeer caller(io, static_cast<std::uint16_t>(kChatPort));
  ASSERT_TRUE(test::run_until(io, [&] { return !connector.connect_status.empty(); }));
  EXPECT_THAT(connector.connect_status,
              ElementsAre(u"a connection established with the person you are trying to call"));

  const String hello = u"hello, caf\u00e9 \U0001F600";
  caller.write(to_utf8(hello));
  ASSERT_TRUE(test::run_until(io, [&] { return connector.heard.size() >= hello.size(); }));
  EXPECT_EQ(connector.heard, hello);

  caller.start_reading();
  connector.control.qcsendmessage(u"hi back");
  EXPECT_TRUE(test::run_until(io, [&] { return caller.received == "hi back"; }));
}

// Two controls on one real loop, the mail carried by hand between their fake mail
// components: the whole rendezvous on real timers (2222 ms apart) and real TCP, then a chat.
TEST_F(ParlixOnTheRealLoopTest, ACallerAndACalleeMeetThroughTheInvitationAndChat) {
  if (!test::in_private_network()) return;
  Placed connector(*this);
  testing::FakeEnvolt& connector_mail = mail.envolt();
  Placed waiter(*this);
  testing::FakePouchly& waiter_mailbox = mail.pouchly();

  connector.control.qconnect();
  const std::string sent = log.lines_with("qemail.messagetext=").at(0);
  const String invitation = from_utf8(sent.substr(sent.find('=') + 1));
  connector_mail.raise_statuschange(u"EMAIL SENT");

  waiter.control.qlisten();
  waiter_mailbox.raise_nummailretrieved(1);
  ASSERT_TRUE(test::run_until(
      io, [&] { return !log.lines_with("qpop.getmessage(1)").empty(); }, std::chrono::seconds(10)));
  waiter_mailbox.raise_messageretrieved(invitation);
  ASSERT_TRUE(test::run_until(
      io, [&] { return connector.connect_status.size() == 2 && waiter.listen_status.size() == 2; },
      std::chrono::seconds(15)));
  EXPECT_THAT(connector.connect_status,
              ElementsAre(u"waitnig for response...",
                          u"a connection established with the person you are trying to call"));
  EXPECT_THAT(waiter.listen_status,
              ElementsAre(u"address of person trying to call has been found",
                          u"a connection was made with someone attempting to call you"));

  waiter.control.qwsendmessage(u"hello from the callee");
  connector.control.qcsendmessage(u"hello from the caller");
  ASSERT_TRUE(test::run_until(
      io, [&] { return connector.heard.size() >= 21 && waiter.heard.size() >= 21; }));
  EXPECT_EQ(connector.heard, u"hello from the callee");
  EXPECT_EQ(waiter.heard, u"hello from the caller");
  connector.control.connectorclose();
  waiter.control.waiterclose();
}

}  // namespace
}  // namespace plx
