// One control on the real loop, with real timers and sockets and fake mail components, called
// on the chat port by a plain TCP client. In a network namespace of its own, where port 4900
// is free.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/asio_component_factory.h"
#include "components/private_network.h"
#include "components/socket_probe.h"
#include "components/test_loop.h"
#include "control/parlix.h"
#include "platform/text.h"
#include "rendezvous/chat_port.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ParlixOnTheRealLoopTest, AfterQconnectACallerOnTheChatPortIsConnectedAndHeard) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log(&clock);
  testing::FakeComponents mail(clock, log);
  AsioComponentFactory factory(io, mail);
  factory.set_advertised_address(u"127.0.0.1");
  testing::FakeSite site;
  parlix control(site, factory);
  control.InitProperties();
  std::vector<String> statuses;
  String received;
  control.events().on_qconnecttostatus([&](const String& s) { statuses.push_back(s); });
  control.events().on_qmessagereceived([&](const String& m) { received += m; });

  control.set_qconnecttoemail(u"callee@example.org");
  control.qconnect();
  EXPECT_THAT(log.lines_with("messagetext"), ElementsAre(HasSubstr("127.0.0.1")));

  test::RawPeer caller(io, static_cast<std::uint16_t>(kChatPort));
  ASSERT_TRUE(test::run_until(io, [&] { return !statuses.empty(); }));
  EXPECT_EQ(statuses, std::vector<String>{
                          u"a connection established with the person you are trying to call"});

  const String hello = u"hello, caf\u00e9 \U0001F600";
  caller.write(to_utf8(hello));
  ASSERT_TRUE(test::run_until(io, [&] { return received.size() >= hello.size(); }));
  EXPECT_EQ(received, hello);

  caller.start_reading();
  control.qcsendmessage(u"hi back");
  EXPECT_TRUE(test::run_until(io, [&] { return caller.received == "hi back"; }));
}

// Two controls on one real loop, the mail carried by hand between their fake mail
// components: the whole rendezvous on real timers (2222 ms apart) and real TCP, then a chat.
TEST(ParlixOnTheRealLoopTest, ACallerAndACalleeMeetThroughTheInvitationAndChat) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  testing::ManualClock unused_clock;
  testing::CallLog log(&unused_clock);
  testing::FakeComponents mail(unused_clock, log);
  AsioComponentFactory factory(io, mail);
  factory.set_advertised_address(u"127.0.0.1");
  testing::FakeSite site;
  parlix connector(site, factory);
  testing::FakeEnvolt& connector_mail = mail.envolt();
  parlix waiter(site, factory);
  testing::FakePouchly& waiter_mailbox = mail.pouchly();
  connector.InitProperties();
  waiter.InitProperties();
  std::vector<String> connector_status, waiter_status;
  String connector_heard, waiter_heard;
  connector.events().on_qconnecttostatus([&](const String& s) { connector_status.push_back(s); });
  connector.events().on_qmessagereceived([&](const String& m) { connector_heard += m; });
  waiter.events().on_qlistenstatus([&](const String& s) { waiter_status.push_back(s); });
  waiter.events().on_qmessagereceived([&](const String& m) { waiter_heard += m; });

  connector.qconnect();
  const std::string sent = log.lines_with("qemail.messagetext=").at(0);
  const String invitation = from_utf8(sent.substr(sent.find('=') + 1));
  connector_mail.raise_statuschange(u"EMAIL SENT");

  waiter.qlisten();
  waiter_mailbox.raise_nummailretrieved(1);
  ASSERT_TRUE(test::run_until(
      io, [&] { return !log.lines_with("qpop.getmessage(1)").empty(); }, std::chrono::seconds(10)));
  waiter_mailbox.raise_messageretrieved(invitation);
  ASSERT_TRUE(test::run_until(
      io, [&] { return connector_status.size() == 2 && waiter_status.size() == 2; },
      std::chrono::seconds(15)));
  EXPECT_THAT(connector_status,
              ElementsAre(u"waitnig for response...",
                          u"a connection established with the person you are trying to call"));
  EXPECT_THAT(waiter_status,
              ElementsAre(u"address of person trying to call has been found",
                          u"a connection was made with someone attempting to call you"));

  waiter.qwsendmessage(u"hello from the callee");
  connector.qcsendmessage(u"hello from the caller");
  ASSERT_TRUE(test::run_until(
      io, [&] { return connector_heard.size() >= 21 && waiter_heard.size() >= 21; }));
  EXPECT_EQ(connector_heard, u"hello from the callee");
  EXPECT_EQ(waiter_heard, u"hello from the caller");
  connector.connectorclose();
  waiter.waiterclose();
}

}  // namespace
}  // namespace plx
