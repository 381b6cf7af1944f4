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

TEST_F(AsioComponentFactoryTest, MakesRealComponentsAndTakesTheLabelsFromTheOtherFactory) {
  int ticks = 0;
  auto timer = factory_.CreateTimer({{u"t"}, 10, true}, [&] { ++ticks; });
  EXPECT_EQ(timer->Interval(), 10);
  EXPECT_TRUE(test::run_until(io_, [&] { return ticks == 2; }));

  auto socket = factory_.CreateWinsock({{u"Winsock11"}}, {});
  socket->Listen();
  EXPECT_EQ(socket->State(), winsock_state::Listening);

  // The real mail components answer from the loop: with no server set, by a status text.
  std::vector<String> statuses;
  MailComponentDesign mail;
  mail.placement.name = u"qemail";
  auto envolt = factory_.CreateEnvolt(
      mail, {.statuschange = [&](const String& s) { statuses.push_back(u"qemail: " + s); }});
  mail.placement.name = u"qpop";
  auto pouchly = factory_.CreatePouchly(
      mail, {.nummailretrieved = {}, .messageretrieved = {}, .statuschange = [&](const String& s) {
               statuses.push_back(u"qpop: " + s);
             }});
  envolt->sendmail();
  pouchly->checkmail();
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(test::run_until(io_, [&] { return statuses.size() == 2; }));
  EXPECT_EQ(statuses, (std::vector<String>{u"qemail: the SMTP server is not set",
                                           u"qpop: the POP3 server is not set"}));

  LabelDesign label_design;
  label_design.placement.name = u"Label1";
  label_design.caption = u"from the other factory";
  EXPECT_EQ(factory_.CreateLabel(label_design)->Caption(), u"from the other factory");
}

TEST_F(AsioComponentFactoryTest, RefusesMailSettingsThatCannotBeUsed) {
  struct Case {
    const char* name;
    MailSettings settings;
  };
  MailSettings line_break;
  line_break.smtp_password = "pass\r\nRSET";
  MailSettings no_ca;
  no_ca.ca_file = "/nonexistent/ca.pem";
  MailSettings zero;
  zero.reply_timeout = std::chrono::milliseconds(0);
  const Case cases[] = {
      {"line break in the login", line_break}, {"CA file missing", no_ca}, {"zero time-out", zero}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      factory_.set_mail_settings(c.settings);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 380);
    }
  }
  factory_.set_mail_settings(MailSettings{});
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
