// Two controls, each with a factory of its own setting, meet on the real loop: the invitation
// goes by hand from the caller's sender to the callee's mailbox, then the callee connects on
// the chat port. In a network namespace of the test's own, where port 4900 is free.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/post.hpp>

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "link/link_security.h"
#include "platform/invitation.h"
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
using ::testing::ElementsAre;

constexpr auto off = LinkSecurity::off;
constexpr auto offer = LinkSecurity::offer;
constexpr auto require = LinkSecurity::require;

// A sender that keeps what it was asked to send and reports it sent, from the loop.
class Outbox final : public Envolt {
 public:
  // `sent` is held by reference and is the same vector the callee's Mailbox reads, which is how
  // the mail is carried. It has to outlive both.
  Outbox(asio::io_context& io, EnvoltEvents events, std::vector<String>& sent)
      : io_(io), events_(std::move(events)), sent_(sent) {}
  // Servers and addresses are ignored: there is a single mailbox, so there is nothing to route.
  void set_fromaddress(const String&) override {}
  void set_smtpserver(const String&) override {}
  void set_toaddress(const String&) override {}
  void set_messagetext(const String& text) override { text_ = text; }
  // The text is in `sent` before this returns, but the status follows only when the loop runs.
  // meet() relies on the first when it checks the mail right after qconnect().
  void sendmail() override {
    sent_.push_back(text_);
    // The handler takes a copy of the events and only a weak hold on `alive_`. If the Outbox is
    // destroyed before the loop gets to it, nothing is raised. An unset handler is skipped too.
    asio::post(io_, [events = events_, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired() && events.statuschange) events.statuschange(kEmailSent);
    });
  }

 private:
  asio::io_context& io_;
  EnvoltEvents events_;
  std::vector<String>& sent_;
  String text_;
  // Only its lifetime matters, not its value: it ends with the object, and posted handlers notice
  // that through their weak pointers.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A mailbox reader that serves `mailbox`, answering from the loop.
class Mailbox final : public Pouchly {
 public:
  Mailbox(asio::io_context& io, PouchlyEvents events, const std::vector<String>& mailbox)
      : io_(io), events_(std::move(events)), mailbox_(mailbox) {}
  void set_popserver(const String&) override {}
  void set_password(const String&) override {}
  void set_username(const String&) override {}
  void checkmail() override {
    // The size is read when the answer runs, not when it was asked for, so mail added in between
    // is counted.
    answer([this] { events_.nummailretrieved(static_cast<std::int16_t>(mailbox_.size())); });
  }
  void getmessage(std::int16_t number) override {
    // Messages are numbered from 1: number 1 is mailbox_.at(0). A number outside the mailbox makes
    // at() throw instead of reading past the end.
    answer([this, number] { events_.messageretrieved(mailbox_.at(number - 1)); });
  }

 private:
  template <class F>
  void answer(F f) {
    // `f` uses the Mailbox through its captured `this`, so it may run only while `alive_` still
    // exists.
    asio::post(io_, [f, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) f();
    });
  }
  asio::io_context& io_;
  PouchlyEvents events_;
  const std::vector<String>& mailbox_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One person's program: a factory with its setting, the mail components above, and a control
// with what its host hears, the texts of the link watch included.
struct Person final : ComponentFactory {
  // The control is made in the body, not in the initializer list, because it gets *this as its
  // factory: by then the members are built and `real` has its settings. The handlers capture
  // `this`, so a Person must not move.
  Person(asio::io_context& io, LinkSecurity security, std::vector<String>& mail)
      : io_(io), mail_(mail) {
    real.set_advertised_address(u"127.0.0.1");
    real.set_link_security(security);
    // Each person has a factory of its own, so `link` holds only what this side reported.
    real.set_link_watch([this](const String&, bool secure) {
      link.push_back(secure ? kSecureLinkText : kPlainLinkText);
    });
    control = std::make_unique<parlix>(site, *this);
    control->InitProperties();
    control->events().on_qconnecttostatus([this](const String& s) { connect_status.push_back(s); });
    control->events().on_qlistenstatus([this](const String& s) { listen_status.push_back(s); });
    control->events().on_qmessagereceived([this](const String& m) { heard += m; });
  }

  std::unique_ptr<Timer> CreateTimer(const TimerDesign& design, Timer::Tick tick) override {
    return real.CreateTimer(design, std::move(tick));
  }
  std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign& design,
                                         WinsockEvents events) override {
    return real.CreateWinsock(design, std::move(events));
  }
  std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign&, EnvoltEvents events) override {
    // Copied out first because `events` is moved into the Outbox in the next statement. The
    // wrapper from keyed_sender() adds the key line, so what lands in `mail_` is the text as a
    // real sender would get it.
    auto statuschange = events.statuschange;
    return real.keyed_sender(std::make_unique<Outbox>(io_, std::move(events), mail_),
                             std::move(statuschange));
  }
  std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign&,
                                         PouchlyEvents events) override {
    // The wrapped events note the key line of a retrieved message for this person's factory, which
    // is where the later connection finds the key.
    return std::make_unique<Mailbox>(io_, real.noting_reader_events(std::move(events)), mail_);
  }
  std::unique_ptr<Label> CreateLabel(const LabelDesign& design) override {
    return labels.CreateLabel(design);
  }

  asio::io_context& io_;
  std::vector<String>& mail_;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  // Declared after `io_` and `labels`, which it is built from; members are initialized in the
  // order of declaration.
  AsioComponentFactory real{io_, labels};
  testing::FakeSite site;
  std::unique_ptr<parlix> control;
  std::vector<String> connect_status;
  std::vector<String> listen_status;
  std::vector<String> link;
  String heard;
};

// With waiter_refused the callee finds no key and does not connect. With caller_drops the callee
// does connect, but without TLS, and the caller hangs up on it.
enum class Result { secure, plain, waiter_refused, caller_drops };

struct Pair {
  LinkSecurity caller, waiter;
  Result result;
};

const char16_t kFound[] = u"address of person trying to call has been found";
const char16_t kWaiterConnected[] = u"a connection was made with someone attempting to call you";
const char16_t kCallerConnected[] =
    u"a connection established with the person you are trying to call";

// Each call has its own loop, mailbox and persons, so nothing carries over from one row to the
// next. `io` and `mail` are declared first because both persons refer to them until they are
// destroyed.
void meet(const Pair& p) {
  SCOPED_TRACE(std::string("caller ") + to_string(p.caller) + ", waiter " + to_string(p.waiter));
  asio::io_context io;
  std::vector<String> mail;  // the caller sends into it, the callee reads from it
  Person caller(io, p.caller, mail);
  Person callee(io, p.waiter, mail);

  caller.control->qconnect();
  ASSERT_EQ(mail.size(), 1u);
  // Whatever the setting, the plain parser finds the address in what was sent.
  EXPECT_EQ(findcallerip(mail[0]), u"127.0.0.1");
  // The key line must be there exactly when the caller's setting is not `off`: both sides of the
  // == are true, or both are false.
  EXPECT_EQ(mail[0].find(u"parlix-link: v1 addr=127.0.0.1 key=") != String::npos, p.caller != off);
  // rfind with position 0 tests for a prefix: the plain invitation comes first and unchanged, and
  // the key line may only follow it.
  EXPECT_EQ(mail[0].rfind(makeinvitation(u"127.0.0.1"), 0), 0u);

  callee.control->qlisten();
  switch (p.result) {
    case Result::secure:
    case Result::plain: {
      // Waits for the link reports of both sides, not for the connection texts, because the report
      // comes after the connection.
      ASSERT_TRUE(test::run_until(
          io, [&] { return caller.link.size() == 1 && callee.link.size() == 1; }, 15s));
      const char16_t* link = p.result == Result::secure ? kSecureLinkText : kPlainLinkText;
      EXPECT_THAT(caller.connect_status, ElementsAre(u"waitnig for response...", kCallerConnected));
      EXPECT_THAT(caller.link, ElementsAre(link));
      EXPECT_THAT(callee.listen_status, ElementsAre(kFound, kWaiterConnected));
      EXPECT_THAT(callee.link, ElementsAre(link));
      callee.control->qwsendmessage(u"hello from the callee");
      caller.control->qcsendmessage(u"hello from the caller");
      // Both sentences are 21 characters long, so one limit serves both directions.
      ASSERT_TRUE(test::run_until(
          io, [&] { return caller.heard.size() >= 21 && callee.heard.size() >= 21; }));
      EXPECT_EQ(caller.heard, u"hello from the callee");
      EXPECT_EQ(callee.heard, u"hello from the caller");
      break;
    }
    case Result::waiter_refused:
      ASSERT_TRUE(test::run_until(
          io, [&] { return callee.listen_status.size() == 2; }, 15s));
      EXPECT_THAT(callee.listen_status,
                  ElementsAre(kFound,
                              u"The invitation carries no key: the caller does not offer a "
                              u"secure link"));
      // Something that must not happen cannot be waited for, so the loop gets 200 ms in which a
      // wrong connection would show up.
      test::run_for(io, 200ms);
      EXPECT_THAT(caller.connect_status, ElementsAre(u"waitnig for response..."));
      EXPECT_TRUE(caller.link.empty() && callee.link.empty());
      break;
    case Result::caller_drops:
      // The plain callee gets a connection that the caller never takes, and hangs up on.
      ASSERT_TRUE(test::run_until(
          io, [&] { return callee.link.size() == 1; }, 15s));
      EXPECT_THAT(callee.listen_status, ElementsAre(kFound, kWaiterConnected));
      EXPECT_THAT(callee.link, ElementsAre(kPlainLinkText));
      // Gives the caller bytes that are not a TLS handshake. They must neither reach its host nor
      // change its status: it goes on waiting for the invited person.
      callee.control->qwsendmessage(u"hello?");
      test::run_for(io, 500ms);
      EXPECT_THAT(caller.connect_status, ElementsAre(u"waitnig for response..."));
      EXPECT_TRUE(caller.link.empty());
      EXPECT_TRUE(caller.heard.empty());
      break;
  }
  caller.control->connectorclose();
  callee.control->waiterclose();
}

// Without a key in the invitation, a callee who merely offers falls back to a plain link, while
// one who requires a secure link gives up before connecting.
TEST(SecureLinkEndToEndTest, ACallerWithTheLinkOff) {
  if (!test::in_private_network()) return;
  for (const Pair& p : {Pair{off, off, Result::plain}, Pair{off, offer, Result::plain},
                        Pair{off, require, Result::waiter_refused}}) {
    meet(p);
  }
}

// The key is in the invitation here, and the callee's setting decides: `off` leaves it unused and
// the link is plain, the other two make it secure.
TEST(SecureLinkEndToEndTest, ACallerWhoOffersASecureLink) {
  if (!test::in_private_network()) return;
  for (const Pair& p : {Pair{offer, off, Result::plain}, Pair{offer, offer, Result::secure},
                        Pair{offer, require, Result::secure}}) {
    meet(p);
  }
}

// The row with `off` is the one where the two sides see different things: the callee believes it
// is connected while the caller has dropped it.
TEST(SecureLinkEndToEndTest, ACallerWhoRequiresASecureLink) {
  if (!test::in_private_network()) return;
  for (const Pair& p :
       {Pair{require, off, Result::caller_drops}, Pair{require, offer, Result::secure},
        Pair{require, require, Result::secure}}) {
    meet(p);
  }
}

}  // namespace
}  // namespace plx
