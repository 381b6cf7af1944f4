// Faults around two controls on the real loop, meeting through a mail drop in this process:
// a peer that resets in the middle of a text, mail servers that stop answering mid-session,
// port 4900 taken, host handlers that throw in every event, and hosts that destroy the
// control inside one of its events. Nothing may hang or crash, every failure reaches the host
// as a readable text, and the control is usable again afterwards. In a network namespace of
// the test's own, where port 4900 is free.
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "load/drop_thread.h"
#include "platform/error.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"
#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using tcp = asio::ip::tcp;

// These texts are compared whole with what the control reports, so their spelling must match the
// control's letter for letter.
constexpr char16_t kWaiting[] = u"waitnig for response...";
constexpr char16_t kEstablished[] =
    u"a connection established with the person you are trying to call";
constexpr char16_t kMade[] = u"a connection was made with someone attempting to call you";
constexpr char16_t kFound[] = u"address of person trying to call has been found";

// A control on a site together with a record of what its events said. The tests wait on this
// record rather than on the control's state.
struct Placed {
  Placed(testing::FakeSite& site, ComponentFactory& factory) : control(site, factory) {
    control.InitProperties();
    control.events().on_qconnecttostatus([this](const String& s) {
      connect_status.push_back(s);
      // The local copy keeps the function alive while it runs, even when it destroys the Placed
      // that holds the member. The text is stored first, so it is on record even if the handler
      // throws.
      if (auto handler = on_connect_status) handler(s);
    });
    control.events().on_qlistenstatus([this](const String& s) {
      listen_status.push_back(s);
      if (auto handler = on_listen_status) handler(s);
    });
    control.events().on_qmessagereceived([this](const String& m) {
      // Arrivals are joined into one text because TCP may split or merge what was sent; tests
      // therefore compare the start or the end of it.
      heard += m;
      if (auto handler = on_message) handler(m);
    });
  }
  // Searches the whole history, so a text from an earlier call of the same control still counts.
  bool connect_heard(const String& text) const {
    return std::find(connect_status.begin(), connect_status.end(), text) != connect_status.end();
  }
  bool listen_heard(const String& text) const {
    return std::find(listen_status.begin(), listen_status.end(), text) != listen_status.end();
  }

  parlix control;
  std::vector<String> connect_status;
  std::vector<String> listen_status;
  String heard;
  // Called after the text is kept, from a copy: one may throw or destroy this Placed.
  std::function<void(const String&)> on_connect_status, on_listen_status, on_message;
};

// One loop, a mail drop on its own thread with users user0..user7, one factory.
class FaultsTest : public ::testing::Test {
 protected:
  // The process id in the prefix keeps the users and certificate files of test processes running
  // at once apart.
  FaultsTest()
      : drop_(8, "fault-pw",
              std::string(PARLIX_TEST_WORK_DIR) + "/faults-" + std::to_string(getpid()) + "-") {
    drop_.start();
    factory_.set_advertised_address(u"127.0.0.1");
    settings_.ca_file = drop_.ca_file();
    settings_.reply_timeout = 2s;  // short for the silent servers, ample for the drop
    settings_.connect_timeout = 5s;
    factory_.set_mail_settings(settings_);
  }

  // On the heap, so that a test can destroy the control by resetting the pointer, even from inside
  // one of its events.
  std::unique_ptr<Placed> place() { return std::make_unique<Placed>(site_, factory_); }

  // Only sets properties; nothing is sent until qconnect(). A test that wants another mail server
  // sets it after this call, which would otherwise put the drop's address back.
  void make_connector(Placed& p, int callee) {
    p.control.set_qhostemail(u"caller@drop.test");
    p.control.set_QSMTPMAILSERVER(from_utf8(drop_.smtp_server()));
    p.control.set_qconnecttoemail(from_utf8("user" + std::to_string(callee) + "@drop.test"));
  }
  void make_waiter(Placed& p, int user) {
    p.control.set_QPOPMAILSERVER(from_utf8(drop_.pop3_server()));
    p.control.set_qusername(from_utf8("user" + std::to_string(user)));
    p.control.set_qpassword(u"fault-pw");
  }

  // The connector invites `user`, the waiter reading that mailbox finds it and connects.
  void meet(Placed& connector, Placed& waiter, int user) {
    make_connector(connector, user);
    make_waiter(waiter, user);
    connector.control.qconnect();
    ASSERT_TRUE(test::run_until(
        io_, [&] { return connector.connect_heard(kWaiting); }, 20s))
        << "the invitation was not sent";
    // Only now, after the invitation has gone out: a mailbox check made earlier would find nothing
    // to connect to.
    waiter.control.qlisten();
    ASSERT_TRUE(test::run_until(
        io_, [&] { return connector.connect_heard(kEstablished) && waiter.listen_heard(kMade); },
        30s))
        << "the two did not meet";
  }

  // Both say a text and hear the other's.
  void chat(Placed& connector, Placed& waiter, const std::string& tag) {
    // The tag sets the texts of one chat apart from those of another.
    const String to_waiter = from_utf8("to the waiter " + tag);
    const String to_connector = from_utf8("to the connector " + tag);
    connector.control.qcsendmessage(to_waiter);
    waiter.control.qwsendmessage(to_connector);
    ASSERT_TRUE(test::run_until(io_, [&] {
      // Compares the end, since a text can come in pieces and earlier arrivals stay in heard.
      return waiter.heard.ends_with(to_waiter) && connector.heard.ends_with(to_connector);
    })) << "the chat did not go through";
  }

  // A server on 127.0.0.1 that says `greeting` to each client and then never answers.
  std::uint16_t silent_server(const std::string& greeting) {
    silent_.open(tcp::v4());
    silent_.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 lets the system pick a free port, which local_endpoint() then tells the caller.
    silent_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    silent_.listen();
    // Only queues the accept; clients are greeted while a test runs io_.
    accept_silently(greeting);
    return silent_.local_endpoint().port();
  }

  void close_silent_server() {
    // Closing completes the pending accept with an error, which ends the chain in
    // accept_silently(), and lets the next silent_server() open the same acceptor again.
    silent_.close();
    silent_clients_.clear();
  }

  // Members are built in this order and destroyed in reverse, so io_ outlives the factory, the
  // acceptor and the sockets that use it, and log_ and labels_ find the clock ready.
  asio::io_context io_;
  test::DropThread drop_;
  testing::ManualClock clock_;
  testing::CallLog log_{&clock_};
  testing::FakeComponents labels_{clock_, log_};
  AsioComponentFactory factory_{io_, labels_};
  MailSettings settings_;
  testing::FakeSite site_;

 private:
  void accept_silently(const std::string& greeting) {
    // Each accepted client queues the next accept, so a control that connects again is greeted
    // too.
    silent_.async_accept([this, greeting](const std::error_code& ec, tcp::socket socket) {
      if (ec) return;
      auto kept = std::make_shared<tcp::socket>(std::move(socket));
      asio::write(*kept, asio::buffer(greeting));
      silent_clients_.push_back(kept);
      auto buffer = std::make_shared<std::array<char, 4096>>();
      // Reads and discards what the client sends: its commands are taken but never answered, so
      // what ends the wait is the client's own reply timeout.
      drain(kept, buffer);
      accept_silently(greeting);
    });
  }
  static void drain(const std::shared_ptr<tcp::socket>& s,
                    const std::shared_ptr<std::array<char, 4096>>& buffer) {
    // The handler holds the socket and the buffer, so both live as long as a read is pending. An
    // error, such as the client closing, ends the chain.
    s->async_read_some(asio::buffer(*buffer), [s, buffer](const std::error_code& ec, std::size_t) {
      if (!ec) drain(s, buffer);
    });
  }

  tcp::acceptor silent_{io_};
  std::vector<std::shared_ptr<tcp::socket>> silent_clients_;
};

TEST_F(FaultsTest, APeerThatResetsInTheMiddleOfATextIsReportedAndTheConnectorCallsAgain) {
  if (!test::in_private_network()) return;
  auto connector = place();
  make_connector(*connector, 1);
  connector->control.qconnect();
  ASSERT_TRUE(test::run_until(
      io_, [&] { return connector->connect_heard(kWaiting); }, 20s));

  {
    // A plain socket plays the person called, so the test decides which bytes arrive and how the
    // connection ends.
    tcp::socket peer(io_);
    peer.connect({asio::ip::make_address_v4("127.0.0.1"), 4900});
    ASSERT_TRUE(test::run_until(io_, [&] { return connector->connect_heard(kEstablished); }));
    // "hello w" and the first two of the three bytes of a CJK character, then a reset.
    asio::write(peer, asio::buffer(std::string("hello w\xE4\xB8")));
    // Waits for the text before resetting, because a reset can discard bytes the receiver has not
    // read yet. The half character at the end is left out of the comparison.
    ASSERT_TRUE(test::run_until(io_, [&] { return connector->heard.starts_with(u"hello w"); }));
    // Linger with a time of zero makes close() send a reset instead of an orderly end.
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
  }
  ASSERT_TRUE(test::run_until(io_, [&] {
    return connector->connect_heard(u"The remote host reset the connection");
  })) << "the reset did not reach the host";

  // Usable again: a new call, and a peer that stays.
  connector->control.connectorclose();
  connector->control.qconnect();
  tcp::socket peer(io_);
  // This blocks the thread that also runs io_. It succeeds because qconnect() is already listening
  // when it returns, and the system completes the connection before the loop accepts it.
  peer.connect({asio::ip::make_address_v4("127.0.0.1"), 4900});
  asio::write(peer, asio::buffer(std::string("again")));
  // heard still begins with the text of the first call, so only its end is compared.
  ASSERT_TRUE(test::run_until(io_, [&] { return connector->heard.ends_with(u"again"); }));
  connector->control.qcsendmessage(u"heard you");
  std::array<char, 9> answer{};
  // Blocks until all nine bytes of "heard you" are there. The loop does not run meanwhile, so the
  // text has to leave within qcsendmessage() or earlier turns of the loop.
  asio::read(peer, asio::buffer(answer));
  EXPECT_EQ(std::string(answer.data(), answer.size()), "heard you");
}

TEST_F(FaultsTest, MailServersThatStopAnsweringMidSessionAreReportedAndTheControlGoesOn) {
  if (!test::in_private_network()) return;
  struct Case {
    const char* name;
    bool pop3;
  };
  // Both cases use the fixture's one silent acceptor, so each must close it before the next round
  // opens it.
  for (const Case c : {Case{"a POP3 server", true}, Case{"an SMTP server", false}}) {
    SCOPED_TRACE(c.name);
    auto control = place();
    if (c.pop3) {
      // The greeting lets the session begin, so the silence falls on the first command, CAPA here
      // and EHLO in the other case.
      const std::uint16_t port = silent_server("+OK ready\r\n");
      make_waiter(*control, 1);
      control->control.set_QPOPMAILSERVER(from_utf8("pop3://127.0.0.1:" + std::to_string(port)));
      control->control.qlisten();
      // Any text ends the wait. The 20 s leave ample room for the reply timeout of 2 s.
      ASSERT_TRUE(test::run_until(
          io_, [&] { return !control->listen_status.empty(); }, 20s))
          << "no word of the silent server";
      // The first text must name the command that got no answer, so the host can tell where the
      // session stopped.
      EXPECT_THAT(to_utf8(control->listen_status.front()), HasSubstr("the answer to CAPA"));
      // Usable again with a server that answers.
      make_waiter(*control, 1);
      control->control.qlisten();
      ASSERT_TRUE(test::run_until(io_, [&] {
        // The drop belongs to this test alone and nothing was sent to user1, so an empty mailbox
        // is the sign of a check that went through.
        return control->listen_heard(u"127.0.0.1: no messages from the last 15 min");
      })) << "the next check did not go through";
    } else {
      const std::uint16_t port = silent_server("220 silent ESMTP\r\n");
      make_connector(*control, 2);
      // Has to follow make_connector(), which sets the drop's own SMTP address.
      control->control.set_QSMTPMAILSERVER(from_utf8("smtp://127.0.0.1:" + std::to_string(port)));
      control->control.qconnect();
      ASSERT_TRUE(test::run_until(
          io_, [&] { return !control->connect_status.empty(); }, 20s))
          << "no word of the silent server";
      EXPECT_THAT(to_utf8(control->connect_status.front()), HasSubstr("EHLO"));
      control->control.connectorclose();
      make_connector(*control, 2);
      control->control.qconnect();
      ASSERT_TRUE(test::run_until(
          io_, [&] { return control->connect_heard(kWaiting); }, 20s))
          << "the next invitation did not go";
      control->control.connectorclose();
    }
    close_silent_server();
  }
}

TEST_F(FaultsTest, Port4900TakenWhenQconnectRunsIsAReadableErrorAndTheNextCallWorks) {
  if (!test::in_private_network()) return;
  auto connector = place();
  make_connector(*connector, 1);
  {
    // Holds the port for the length of this block; its end frees the port for the second
    // qconnect().
    tcp::acceptor taken(io_, {tcp::v4(), 4900});
    try {
      connector->control.qconnect();
      // Reached only when qconnect() does not throw: the error must come out of the call itself,
      // not later as a status text.
      ADD_FAILURE() << "qconnect listened on a port that is taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 10048);
      EXPECT_EQ(e.description(), u"The port is already in use");
    }
  }
  // Called again with no connectorclose() in between: a failed call must leave nothing to clean
  // up.
  connector->control.qconnect();
  tcp::socket peer(io_);
  peer.connect({asio::ip::make_address_v4("127.0.0.1"), 4900});
  ASSERT_TRUE(test::run_until(io_, [&] { return connector->connect_heard(kEstablished); }));
}

TEST_F(FaultsTest, HostHandlersThatThrowInEveryEventLeaveTheConversationWorking) {
  if (!test::in_private_network()) return;
  auto connector = place();
  auto waiter = place();
  for (Placed* p : {connector.get(), waiter.get()}) {
    // Placed stores each text before it calls this, so meet() and chat() can still follow the
    // events although every handler throws.
    const auto fail = [](const String&) { throw std::runtime_error("the host's handler failed"); };
    p->on_connect_status = fail;
    p->on_listen_status = fail;
    p->on_message = fail;
  }
  meet(*connector, *waiter, 1);
  chat(*connector, *waiter, "despite the handlers");
  // Each failure was reported to the host by the role's status event, as a text.
  EXPECT_THAT(connector->connect_status, Contains(u"the host's handler failed"));
  // The report is itself a status event, and its handler throws as well; the conversation can only
  // get this far if that does not go round without end.
  EXPECT_THAT(waiter->listen_status, Contains(u"the host's handler failed"));
  EXPECT_THAT(waiter->listen_status, Contains(kFound));
  connector->control.connectorclose();
  waiter->control.waiterclose();
}

TEST_F(FaultsTest, AHostThatDestroysTheControlInsideAnEventLeavesEverythingUsable) {
  if (!test::in_private_network()) return;
  enum class Where { ListenStatus, ConnectStatus, Message };
  struct Case {
    const char* name;
    Where where;
  };
  const Case cases[] = {
      {"the waiter, in its first status", Where::ListenStatus},
      {"the connector, when the call is established", Where::ConnectStatus},
      {"the waiter, in the middle of arrivals", Where::Message},
  };
  // Each round uses two mailboxes, one for the control that is destroyed and one for the fresh
  // pair: 0 and 1, then 2 and 3, then 4 and 5, within the drop's eight. No waiter finds an
  // invitation left by an earlier meeting.
  int user = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connector = place();
    auto waiter = place();
    make_connector(*connector, user);
    make_waiter(*waiter, user);
    bool destroyed = false;
    switch (c.where) {
      case Where::ListenStatus:
        // The captures refer to locals of the test, not to the Placed, so setting destroyed after
        // the reset is still valid.
        waiter->on_listen_status = [&](const String&) { waiter.reset(), destroyed = true; };
        break;
      case Where::ConnectStatus:
        connector->on_connect_status = [&](const String& s) {
          // The comma puts both steps under the if, so earlier texts such as kWaiting leave the
          // connector alone.
          if (s == kEstablished) connector.reset(), destroyed = true;
        };
        break;
      case Where::Message:
        waiter->on_message = [&](const String&) { waiter.reset(), destroyed = true; };
        break;
    }
    connector->control.qconnect();
    // The pointer is tested first because a handler can empty it between two checks of the
    // condition.
    ASSERT_TRUE(test::run_until(
        io_, [&] { return !connector || connector->connect_heard(kWaiting); }, 20s));
    waiter->control.qlisten();
    if (c.where == Where::Message) {
      ASSERT_TRUE(test::run_until(
          io_, [&] { return connector->connect_heard(kEstablished); }, 30s));
      // All fifty are handed over before the loop runs again, so more texts are on their way when
      // the first arrival destroys the waiter.
      for (int i = 0; i < 50; ++i) connector->control.qcsendmessage(u"a text to a host that goes ");
    }
    ASSERT_TRUE(test::run_until(
        io_, [&] { return destroyed; }, 30s))
        << "the event never came";
    // Lets operations still pending at the destruction complete while the test watches; one that
    // touched the destroyed control would show here.
    test::run_for(io_, 300ms);
    if (connector) connector->control.connectorclose();  // its listener would hold port 4900

    // A control placed afresh meets and chats.
    ++user;
    auto again_connector = place();
    auto again_waiter = place();
    // The fresh connector needs port 4900 and the fresh waiter the same factory, so this fails if
    // the destroyed control left either unusable.
    meet(*again_connector, *again_waiter, user);
    chat(*again_connector, *again_waiter, std::to_string(user));
    again_connector->control.connectorclose();
    again_waiter->control.waiterclose();
    ++user;
    // Gives the closing of both ends time to finish before the next round places its controls.
    test::run_for(io_, 100ms);
  }
}

}  // namespace
}  // namespace plx
