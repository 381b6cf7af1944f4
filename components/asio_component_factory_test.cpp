/*
 * Runs the factory against a live asio loop, with loopback peers and a scripted POP3 server, and
 * checks the timers, sockets and mail components it makes. The loop turns only inside
 * test::run_until, so a test can set up several calls first and then pump until the expected
 * number of callbacks has been recorded. Callbacks append to one vector, and comparing that vector
 * whole proves both what was raised and in what order. Several tests change a factory setting
 * after a component exists, to show that the component follows it.
 */
#include "components/asio_component_factory.h"

#include <chrono>

#include <gtest/gtest.h>

#include "components/tcp_socket.h"
#include "platform/error.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/mail/scripted_mail_server.h"
#include "testing/manual_clock.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

class AsioComponentFactoryTest : public ::testing::Test {
 protected:
  // Sets the reader's properties for bob's mailbox at `address` of a scripted server.
  static void open_mailbox(Pouchly& reader, const std::string& address) {
    reader.set_popserver(from_utf8("pop3://" + address));
    reader.set_password(u"pw");
    reader.set_username(u"bob");
  }

  // The declaration order matters: log_ takes the address of clock_, fakes_ refers to both, and
  // factory_ refers to io_ and fakes_. Each must be built after what it refers to, and is then
  // destroyed before it.
  asio::io_context io_;
  testing::ManualClock clock_;
  testing::CallLog log_{&clock_};
  testing::FakeComponents fakes_{clock_, log_};
  AsioComponentFactory factory_{io_, fakes_};
};

TEST_F(AsioComponentFactoryTest, MakesRealComponentsAndTakesTheLabelsFromTheOtherFactory) {
  int ticks = 0;
  // The timer is created already on, so it needs no set_Enabled. Waiting for two ticks rather than
  // one shows that it repeats.
  auto timer = factory_.CreateTimer({{u"t"}, 10, true}, [&] { ++ticks; });
  EXPECT_EQ(timer->Interval(), 10);
  EXPECT_TRUE(test::run_until(io_, [&] { return ticks == 2; }));

  auto socket = factory_.CreateWinsock({{u"Winsock11"}}, {});
  socket->Listen();
  EXPECT_EQ(socket->State(), winsock_state::Listening);

  // The real mail components answer from the loop: with no server set, by a status text.
  std::vector<String> statuses;
  MailComponentDesign mail;
  // One design serves both mail components, with only the name changed between the calls. The
  // prefix each statuschange adds tells the two apart in the shared list.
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
  // Neither call may report from inside itself: the list is still empty here, and the texts arrive
  // once the loop runs.
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(test::run_until(io_, [&] { return statuses.size() == 2; }));
  EXPECT_EQ(statuses, (std::vector<String>{u"qemail: the SMTP server is not set",
                                           u"qpop: the POP3 server is not set"}));

  LabelDesign label_design;
  label_design.placement.name = u"Label1";
  label_design.caption = u"from the other factory";
  // The fixture passes fakes_ as the other factory, so this label comes from there with its design
  // handed through.
  EXPECT_EQ(factory_.CreateLabel(label_design)->Caption(), u"from the other factory");
}

TEST_F(AsioComponentFactoryTest, RefusesMailSettingsThatCannotBeUsed) {
  struct Case {
    const char* name;
    MailSettings settings;
  };
  // Each case differs from the default settings in one field, so a refusal can only come from that
  // field. The CR LF in the first one is what ends a command line in SMTP.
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
      // ADD_FAILURE does not leave the test, so the remaining cases still run when one is wrongly
      // accepted.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 380);
    }
  }
  // The defaults are still taken after three refusals; an Error thrown here would fail the test.
  factory_.set_mail_settings(MailSettings{});
}

TEST_F(AsioComponentFactoryTest, TheAdvertisedAddressIsWhatSocketsReportWhileNotConnected) {
  // Made before the address is set, this socket must report it just as the later one does, so the
  // address cannot be fixed at creation.
  auto before = factory_.CreateWinsock({{u"a"}}, {});
  factory_.set_advertised_address(u"203.0.113.9");
  auto after = factory_.CreateWinsock({{u"b"}}, {});
  EXPECT_EQ(before->LocalIP(), u"203.0.113.9");
  EXPECT_EQ(after->LocalIP(), u"203.0.113.9");

  // A host name, an IPv4 address one part short, an IPv6 address with a zone, and a valid address
  // with text after it.
  for (const String bad : {u"localhost", u"203.0.113", u"fe80::1%eth0", u"1.2.3.4 x"}) {
    try {
      factory_.set_advertised_address(bad);
      ADD_FAILURE() << "accepted an advertised address that is not one";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 380);
    }
  }
  // A refused value leaves the address set earlier in force.
  EXPECT_EQ(after->LocalIP(), u"203.0.113.9");

  // An IPv6 address goes into the key line; the invitation's sentence keeps the rule's IPv4.
  factory_.set_advertised_address(u"2001:DB8::7");
  EXPECT_EQ(after->LocalIP().find(u':'), String::npos);

  factory_.set_advertised_address(u"");
  // Only a difference can be checked, because the address reported now depends on the machine.
  EXPECT_NE(after->LocalIP(), u"203.0.113.9");
}

TEST_F(AsioComponentFactoryTest, TheSendLimitCountsAtOnceForTheSocketsMadeBefore) {
  try {
    factory_.set_send_limit(0);
    ADD_FAILURE() << "accepted a limit that refuses every text";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 380);
  }
  std::unique_ptr<Winsock> listener;
  WinsockEvents accepting;
  // The handler runs from the loop, after listener has been assigned below. It stops listening
  // before it accepts, so the same object goes from Listening to Connected.
  accepting.ConnectionRequest = [&](std::int32_t id) {
    listener->Close();
    listener->Accept(id);
  };
  listener = factory_.CreateWinsock({{u"Winsock11"}}, accepting);
  listener->set_LocalPort(0);
  listener->Listen();
  // Port 0 let the system pick a free port, and the cast to the concrete TcpSocket reads which
  // one. It holds because this factory makes TcpSockets.
  test::RawPeer peer(io_, static_cast<TcpSocket&>(*listener).LocalPort());
  ASSERT_TRUE(test::run_until(io_, [&] { return listener->State() == winsock_state::Connected; }));
  factory_.set_send_limit(4);
  // Four characters meet the limit of 4 exactly and are taken. The five sent next exceed it by
  // themselves, so the outcome does not depend on whether the first four have already left.
  listener->SendData(u"four");
  try {
    listener->SendData(String(5, u'x'));
    ADD_FAILURE() << "more than the limit was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), winsock_error::kNotReading);
  }
}

TEST_F(AsioComponentFactoryTest, AWatchHearsThePeersCloseErrorsAndTheMailboxAfterTheControl) {
  // Controls and watch write to the same list, which makes their relative order visible.
  std::vector<std::string> heard;
  factory_.set_watch({
      .peer_closed = [&](const String& s) { heard.push_back("watch closed " + to_utf8(s)); },
      .socket_error =
          [&](const String& s, const SocketError& e) {
            heard.push_back("watch error " + to_utf8(s) + " " + std::to_string(e.Number));
          },
      .mail_counted = [&](std::int16_t n) { heard.push_back("watch count " + std::to_string(n)); },
      .message_retrieved = [&](const String& m) { heard.push_back("watch message " + to_utf8(m)); },
      .reach = {},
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
    // The peer lives only in this block. Its destruction at the closing brace ends the connection,
    // and that raises the Close waited for below.
    test::RawPeer peer(io_, port);
    ASSERT_TRUE(
        test::run_until(io_, [&] { return listener->State() == winsock_state::Connected; }));
  }
  ASSERT_TRUE(test::run_until(io_, [&] { return heard.size() == 2; }));

  // A connection to this port is refused, which the watch reports as 10061, the Winsock number for
  // that error.
  test::RefusingPort refusing(io_);
  WinsockEvents calling;
  calling.Error = [&](SocketError&) { heard.push_back("control error"); };
  auto caller = factory_.CreateWinsock({{u"Winsock12"}}, calling);
  caller->set_RemoteHost(u"127.0.0.1");
  caller->set_RemotePort(refusing.port());
  caller->Connect();
  ASSERT_TRUE(test::run_until(io_, [&] { return heard.size() == 4; }));

  test::Pop3Script script;
  // Messages are numbered from the newest: with two in the mailbox, getmessage(1) fetches the
  // second entry, "new".
  script.mailbox = {"Subject: old\r\n\r\nold\r\n", "Subject: new\r\n\r\nhi\r\n"};
  const auto server = test::pop3_server(io_, script);
  MailComponentDesign mail;
  mail.placement.name = u"qpop";
  auto pouchly = factory_.CreatePouchly(
      mail, {.nummailretrieved = [&](std::int16_t) { heard.push_back("control count"); },
             .messageretrieved = [&](const String&) { heard.push_back("control message"); },
             .statuschange = {}});
  open_mailbox(*pouchly, server->address());
  // Both requests are made before the loop runs, and they are answered in the order given: the
  // count, then the message.
  pouchly->checkmail();
  pouchly->getmessage(1);
  ASSERT_TRUE(test::run_until(io_, [&] { return heard.size() == 8; }));

  // Four events give eight entries, in pairs with the control first and the watch second.
  EXPECT_EQ(heard, (std::vector<std::string>{"control closed", "watch closed Winsock11",
                                             "control error", "watch error Winsock12 10061",
                                             "control count", "watch count 2", "control message",
                                             "watch message Subject: new\r\n\r\nhi\r\n"}));
}

TEST_F(AsioComponentFactoryTest, AFailedCheckOrSendIsToldWithItsKindAfterItsStatusText) {
  std::vector<std::string> heard;
  factory_.set_watch({.peer_closed = {},
                      .socket_error = {},
                      .mail_counted = {},
                      .message_retrieved = {},
                      .reach = {},
                      .mail_failed = [&](const String& component, const MailFailure& f) {
                        heard.push_back("failed " + to_utf8(component) + " " +
                                        std::to_string(static_cast<int>(f.kind)) + " " + f.text);
                      }});
  // Builds a statuschange handler for one component. The inner lambda copies the pointer `who`,
  // since the parameter is gone once the outer one returns, but refers to the test's own list.
  const auto status = [&](const char* who) {
    return [&heard, who](const String& s) { heard.push_back(who + (": " + to_utf8(s))); };
  };
  MailComponentDesign mail;
  mail.placement.name = u"qemail";
  auto envolt = factory_.CreateEnvolt(mail, {.statuschange = status("qemail")});
  mail.placement.name = u"qpop";
  test::RefusingPort refusing(io_);
  auto pouchly = factory_.CreatePouchly(
      mail, {.nummailretrieved = {}, .messageretrieved = {}, .statuschange = status("qpop")});
  pouchly->set_popserver(from_utf8("pop3://127.0.0.1:" + std::to_string(refusing.port())));
  // No password is set, as the attempt ends at the connection, before any login.
  pouchly->set_username(u"bob");
  envolt->sendmail();
  pouchly->checkmail();
  ASSERT_TRUE(test::run_until(io_, [&] { return heard.size() == 4; }));
  // The same text is expected twice, once as the status and once in the failure that follows it.
  const std::string refused = "127.0.0.1: could not connect: Connection refused";
  EXPECT_EQ(heard,
            (std::vector<std::string>{
                "qemail: the SMTP server is not set",
                "failed qemail " + std::to_string(static_cast<int>(MailFailure::Kind::setting)) +
                    " the SMTP server is not set",
                "qpop: " + refused,
                "failed qpop " + std::to_string(static_cast<int>(MailFailure::Kind::unreachable)) +
                    " " + refused}));
}

TEST_F(AsioComponentFactoryTest, TheFilterDecidesOnEachMessageBeforeTheControlSeesIt) {
  std::vector<std::string> heard;
  // Keeps each verdict callback so that the test can answer when and in what order it likes.
  std::vector<std::function<void(bool)>> pending;
  factory_.set_message_filter([&](const String& m, std::function<void(bool)> decide) {
    // "Subject: " is 9 characters long, so the three from index 9 are the subject itself, "one" or
    // "two".
    heard.push_back("filter " + to_utf8(m).substr(9, 3));
    pending.push_back(std::move(decide));
  });
  test::Pop3Script script;
  script.mailbox = {"Subject: one\r\n\r\n1\r\n", "Subject: two\r\n\r\n2\r\n"};
  const auto server = test::pop3_server(io_, script);
  MailComponentDesign mail;
  mail.placement.name = u"qpop";
  auto pouchly = factory_.CreatePouchly(
      mail, {.nummailretrieved = {},
             .messageretrieved =
                 [&](const String& m) { heard.push_back("control " + to_utf8(m).substr(9, 3)); },
             .statuschange = {}});
  open_mailbox(*pouchly, server->address());
  pouchly->checkmail();
  pouchly->getmessage(1);
  pouchly->getmessage(2);
  // Message 1 is the newest, so pending[0] belongs to "two" and pending[1] to "one".
  ASSERT_TRUE(test::run_until(io_, [&] { return pending.size() == 2; }));
  // Decided later, in another order: the one turned down never reaches the control.
  pending[1](false);
  pending[0](true);
  // The loop has not run since the verdicts, so the control was handed "two" from inside the call
  // to pending[0].
  EXPECT_EQ(heard, (std::vector<std::string>{"filter two", "filter one", "control two"}));
  // A verdict after the reader is gone reaches nothing.
  heard.clear();
  pouchly->getmessage(1);
  ASSERT_TRUE(test::run_until(io_, [&] { return pending.size() == 3; }));
  // The reader is destroyed while its third message awaits a verdict, so the callback outlives it
  // and must cope with that when called.
  pouchly.reset();
  pending[2](true);
  EXPECT_EQ(heard, (std::vector<std::string>{"filter two"}));
}

}  // namespace
}  // namespace plx
