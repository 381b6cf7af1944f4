#include "components/asio_component_factory.h"

#include <chrono>

#include <gtest/gtest.h>

#include "components/socket_probe.h"
#include "components/tcp_socket.h"
#include "components/test_loop.h"
#include "platform/error.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/manual_clock.h"

namespace plx {
namespace {

class AsioComponentFactoryTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  testing::ManualClock clock_;
  testing::CallLog log_{&clock_};
  testing::FakeComponents fakes_{clock_, log_};
  AsioComponentFactory factory_{io_, fakes_};
};

TEST_F(AsioComponentFactoryTest, MakesRealTimersAndSocketsAndLeavesTheRestToTheOtherFactory) {
  int ticks = 0;
  auto timer = factory_.CreateTimer({{u"t"}, 10, true}, [&] { ++ticks; });
  EXPECT_EQ(timer->Interval(), 10);
  EXPECT_TRUE(test::run_until(io_, [&] { return ticks == 2; }));

  auto socket = factory_.CreateWinsock({{u"Winsock11"}}, {});
  socket->Listen();
  EXPECT_EQ(socket->State(), winsock_state::Listening);

  MailComponentDesign mail;
  mail.placement.name = u"qemail";
  auto envolt = factory_.CreateEnvolt(mail, {});
  mail.placement.name = u"qpop";
  auto pouchly = factory_.CreatePouchly(mail, {});
  LabelDesign label_design;
  label_design.placement.name = u"Label1";
  auto label = factory_.CreateLabel(label_design);
  envolt->sendmail();
  pouchly->checkmail();
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"qemail.sendmail()", "qpop.checkmail()"}));
}

TEST_F(AsioComponentFactoryTest, TheAdvertisedAddressIsWhatSocketsReportWhileNotConnected) {
  auto before = factory_.CreateWinsock({{u"a"}}, {});
  factory_.set_advertised_address(u"203.0.113.9");
  auto after = factory_.CreateWinsock({{u"b"}}, {});
  EXPECT_EQ(before->LocalIP(), u"203.0.113.9");
  EXPECT_EQ(after->LocalIP(), u"203.0.113.9");

  for (const String bad : {u"localhost", u"203.0.113", u"::1", u"1.2.3.4 x"}) {
    try {
      factory_.set_advertised_address(bad);
      ADD_FAILURE() << "accepted an advertised address that is not one";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 380);
    }
  }
  EXPECT_EQ(after->LocalIP(), u"203.0.113.9");

  factory_.set_advertised_address(u"");
  EXPECT_NE(after->LocalIP(), u"203.0.113.9");
}

TEST_F(AsioComponentFactoryTest, AWatchHearsThePeersCloseErrorsAndTheMailboxAfterTheControl) {
  std::vector<std::string> heard;
  factory_.set_watch({
      .peer_closed = [&](const String& s) { heard.push_back("watch closed " + to_utf8(s)); },
      .socket_error =
          [&](const String& s, const SocketError& e) {
            heard.push_back("watch error " + to_utf8(s) + " " + std::to_string(e.Number));
          },
      .mail_counted = [&](std::int16_t n) { heard.push_back("watch count " + std::to_string(n)); },
      .message_retrieved = [&](const String& m) { heard.push_back("watch message " + to_utf8(m)); },
  });

  std::unique_ptr<Winsock> listener;
  WinsockEvents listening;
  listening.ConnectionRequest = [&](std::int32_t id) {
    listener->Close();
    listener->Accept(id);
  };
  listening.Close = [&] { heard.push_back("control closed"); };
  listener = factory_.CreateWinsock({{u"Winsock11"}}, listening);
  listener->set_LocalPort(0);
  listener->Listen();
  const auto port = static_cast<TcpSocket&>(*listener).LocalPort();
  {
    test::RawPeer peer(io_, port);
    ASSERT_TRUE(
        test::run_until(io_, [&] { return listener->State() == winsock_state::Connected; }));
  }
  ASSERT_TRUE(test::run_until(io_, [&] { return heard.size() == 2; }));

  test::RefusingPort refusing(io_);
  WinsockEvents calling;
  calling.Error = [&](SocketError&) { heard.push_back("control error"); };
  auto caller = factory_.CreateWinsock({{u"Winsock12"}}, calling);
  caller->set_RemoteHost(u"127.0.0.1");
  caller->set_RemotePort(refusing.port());
  caller->Connect();
  ASSERT_TRUE(test::run_until(io_, [&] { return heard.size() == 4; }));

  MailComponentDesign mail;
  mail.placement.name = u"qpop";
  auto pouchly = factory_.CreatePouchly(
      mail, {.nummailretrieved = [&](std::int16_t) { heard.push_back("control count"); },
             .messageretrieved = [&](const String&) { heard.push_back("control message"); },
             .statuschange = {}});
  fakes_.pouchly().raise_nummailretrieved(2);
  fakes_.pouchly().raise_messageretrieved(u"hi");

  EXPECT_EQ(heard,
            (std::vector<std::string>{"control closed", "watch closed Winsock11", "control error",
                                      "watch error Winsock12 10061", "control count",
                                      "watch count 2", "control message", "watch message hi"}));
}

}  // namespace
}  // namespace plx
