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

}  // namespace
}  // namespace plx
