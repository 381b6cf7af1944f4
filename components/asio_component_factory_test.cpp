#include "components/asio_component_factory.h"

#include <chrono>

#include <gtest/gtest.h>

#include "components/test_loop.h"
#include "platform/error.h"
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

}  // namespace
}  // namespace plx
