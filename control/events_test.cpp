/*
 * Checks how the control's events reach their handlers, and what happens when a handler changes
 * the list, calls back or destroys the control. The tests use fake components: raising an event on
 * a fake mailbox reader, mail sender or socket makes the control raise one of its own, and the
 * handlers record what they see in a vector. The last test runs a table of triggers, one for each
 * way an event can start, with a handler that deletes the control in the middle of the raise.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/members.h"
#include "platform/error.h"
#include "platform/invitation.h"
#include "platform/text.h"
#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using testing::Harness;
using ::testing::IsEmpty;

// A fresh control with no handlers attached, whose qlistenstatus a test raises through the
// mailbox reader's status event.
struct Events : ::testing::Test {
  // The order of these members matters. The log holds the clock's address, the parts are built
  // from both, and the control is built from site and parts. Destruction runs in reverse, so the
  // control goes first, while its components still exist.
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeSite site;
  testing::FakeComponents parts{clock, log};
  parlix control{site, parts};
  std::vector<std::string> seen;

  void raise(const String& text) { parts.pouchly().raise_statuschange(text); }
};

// Typed and generic handlers share one ordered list. The calls alternate between the two styles,
// so a control that kept a separate list for each would give another order.
TEST_F(Events, HandlersRunInAttachOrderTypedAndGenericAlike) {
  control.events().on_qlistenstatus(
      [&](const String& s) { seen.push_back("typed " + testing::show(s)); });
  // The event is found by name in any case; the table spells it "qlistenstatus".
  control.events().Advise(u"QListenStatus", [&](std::vector<Variant>& args) {
    seen.push_back("generic " + testing::show(args.at(0)));
    args[0] = Variant(u"changed");  // by value: no other handler sees this
  });
  control.events().Advise(event_id::qlistenstatus, [&](std::vector<Variant>& args) {
    seen.push_back("by id " + testing::show(args.at(0)));
  });
  control.events().on_qlistenstatus(
      [&](const String& s) { seen.push_back("typed again " + testing::show(s)); });
  raise(u"hello");
  EXPECT_THAT(seen,
              ElementsAre("typed hello", "generic hello", "by id hello", "typed again hello"));
}

// Fails if the event throws without a handler, or if the status alone makes the control call one
// of its components.
TEST_F(Events, NoHandlerMeansNothingHappens) {
  raise(u"nobody listens");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(Events, HandlersMayAttachDetachAndCallBackDuringARaise) {
  ConnectionPoint& ev = control.events();
  // The first handler captures this by reference and runs only once the raise starts, by which
  // time the real cookie has been stored below.
  ConnectionPoint::Cookie second = 0;
  ev.on_qlistenstatus([&](const String&) {
    seen.push_back("first");
    ev.Unadvise(second);  // detached before its turn: not called
    ev.on_qlistenstatus(
        [&](const String&) { seen.push_back("late"); });  // waits for the next raise
    control.qlisten();  // back into the control from inside its own event
  });
  second = ev.on_qlistenstatus([&](const String&) { seen.push_back("second"); });
  ConnectionPoint::Cookie self = 0;
  // The handler needs its own cookie, which exists only after on_qlistenstatus returns. Capturing
  // self by reference lets it read the value assigned later; a copy would still hold 0.
  self = ev.on_qlistenstatus([&](const String&) {
    seen.push_back("self-detaching");
    ev.Unadvise(self);
  });
  raise(u"one");
  EXPECT_THAT(seen, ElementsAre("first", "self-detaching"));
  // Proves that the nested qlisten call took effect, not merely that it returned.
  EXPECT_THAT(log.lines_with("checkmail"), ElementsAre("qpop.checkmail()"));
  seen.clear();
  ev.Unadvise(9999);  // unknown cookies are ignored
  // The first handler now detaches a cookie that is already gone, which is ignored, and attaches
  // another late handler. That one waits again, so "late" appears once, from the handler added in
  // the first raise.
  raise(u"two");
  EXPECT_THAT(seen, ElementsAre("first", "late"));
}

TEST_F(Events, UnknownEventsAreRefused) {
  // Tries both ways to name an event: a name that isn't in the table, and 12, one above the
  // highest identifier, 11. The empty handlers don't matter, as the refusal concerns the event.
  for (auto attach : {std::function<void()>([&] { control.events().Advise(u"Change", {}); }),
                      std::function<void()>([&] { control.events().Advise(12, {}); })}) {
    try {
      attach();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 438);
    }
  }
}

// Attaches to the whole event table and then sets off the control's own three events. The exact
// list proves both that these come once each and that the mouse, key and click events stay silent.
TEST(StandardEvents, AreDeclaredButNeverRaised) {
  Harness h;
  std::vector<std::int32_t> raised;
  for (const EventInfo& e : event_members()) {
    // The identifier is copied into the closure, which outlives the loop variable e.
    h.control.events().Advise(
        e.dispid, [&raised, id = e.dispid](std::vector<Variant>&) { raised.push_back(id); });
  }
  h.control.qconnect();
  // Accepting this request leads to qconnecttostatus, the arrival below to qmessagereceived, and
  // the reader's status to qlistenstatus, which is the order expected at the end.
  h.Winsock11().raise_ConnectionRequest(1);
  h.Winsock11().raise_DataArrival(u"hi");
  h.qpop().raise_statuschange(u"status");
  EXPECT_THAT(raised, ElementsAre(event_id::qconnecttostatus, event_id::qmessagereceived,
                                  event_id::qlistenstatus));
}

// A host that destroys the control from one of its handlers, for each place that raises one of
// the control's events. After the handler, nothing of the control may be touched (under
// AddressSanitizer a touch is a failure) and no other handler may run.
struct Teardown {
  // One way to make the control raise an event. The event text must match the recorded line
  // exactly, name and argument, or the control is never destroyed and the test fails.
  const char* name;
  std::string event;  // what the handler that destroys the control sees
  std::function<void(parlix&, testing::FakeComponents&, testing::ManualClock&)> trigger;
};

// Rows with a socket state set it first, so that the control takes the path for an open or opening
// connection. Rows with a refusal make a component call throw, and the error's description then
// arrives as the status text. Rows with qlisten work through timers, so their event comes while
// the clock advances.
const Teardown kTeardowns[] = {
    {"mail sender's status", "qconnecttostatus: waitnig for response...",
     [](parlix&, auto& parts, auto&) { parts.envolt().raise_statuschange(u"EMAIL SENT"); }},
    {"accepted connection",
     "qconnecttostatus: a connection established with the person you are trying to call",
     [](parlix& c, auto& parts, auto&) {
       c.qconnect();
       parts.winsock(u"Winsock11").raise_ConnectionRequest(1);
     }},
    {"connector's socket error", "qconnecttostatus: The remote host reset the connection",
     [](parlix&, auto& parts, auto&) {
       parts.winsock(u"Winsock11").set_state(winsock_state::Connected);
       parts.winsock(u"Winsock11").raise_Error(10054, u"The remote host reset the connection");
     }},
    {"connector's refused GetData", "qconnecttostatus: no data",
     [](parlix&, auto& parts, auto&) {
       auto& s = parts.winsock(u"Winsock11");
       s.set_state(winsock_state::Connected);
       s.refuse_next("GetData", Error(40006, u"no data"));
       s.raise_DataArrival(u"x");
     }},
    {"reader's status", "qlistenstatus: +OK",
     [](parlix&, auto& parts, auto&) { parts.pouchly().raise_statuschange(u"+OK"); }},
    {"decision tick that found an address",
     "qlistenstatus: address of person trying to call has been found",
     [](parlix& c, auto& parts, auto& clock) {
       parts.pouchly().serve(clock, {makeinvitation(u"10.0.0.7")}, 100);
       c.qlisten();
       clock.advance(10000);
     }},
    {"refused getmessage in a retrieval tick", "qlistenstatus: busy",
     [](parlix& c, auto& parts, auto& clock) {
       parts.pouchly().serve(clock, {u"a", u"b"}, 100);
       parts.pouchly().refuse_next("getmessage", Error(5, u"busy"));
       c.qlisten();
       clock.advance(10000);
     }},
    {"waiter's connection",
     "qlistenstatus: a connection was made with someone attempting to call you",
     [](parlix&, auto& parts, auto&) {
       parts.winsock(u"Winsock12").set_state(winsock_state::Connecting);
       parts.winsock(u"Winsock12").raise_Connect();
     }},
    {"waiter's socket error", "qlistenstatus: refused",
     [](parlix&, auto& parts, auto&) {
       parts.winsock(u"Winsock12").set_state(winsock_state::Connecting);
       parts.winsock(u"Winsock12").raise_Error(10061, u"refused");
     }},
    {"connector's arrival", "qmessagereceived: to the connector",
     [](parlix&, auto& parts, auto&) {
       parts.winsock(u"Winsock11").set_state(winsock_state::Connected);
       parts.winsock(u"Winsock11").raise_DataArrival(u"to the connector");
     }},
    {"waiter's arrival", "qmessagereceived: to the waiter",
     [](parlix&, auto& parts, auto&) {
       parts.winsock(u"Winsock12").set_state(winsock_state::Connected);
       parts.winsock(u"Winsock12").raise_DataArrival(u"to the waiter");
     }},
};

TEST(DestroyedInsideItsOwnEvent, TheControlStopsAndNoFurtherHandlerRuns) {
  // The second round throws after the control is gone, so the error must also travel out of the
  // raise without touching it.
  for (const bool then_throw : {false, true}) {
    for (const Teardown& t : kTeardowns) {
      SCOPED_TRACE(std::string(t.name) + (then_throw ? ", then the handler throws" : ""));
      testing::ManualClock clock;
      testing::CallLog log{&clock};
      testing::FakeSite site;
      testing::FakeComponents parts{clock, log};
      auto control = std::make_unique<parlix>(site, parts);
      control->InitProperties();
      std::vector<std::string> seen;
      for (const char* event : {"qconnecttostatus", "qlistenstatus", "qmessagereceived"}) {
        // The name is captured by value because the loop variable ends before the handler runs.
        // The rest is captured by reference and lives until the end of this round.
        control->events().Advise(from_utf8(event), [&, event](std::vector<Variant>& args) {
          const std::string line = std::string(event) + ": " + testing::show(args.at(0));
          seen.push_back(line);
          if (line != t.event) return;
          // Destroys the control while its own raise is still on the stack. The lines after it
          // still read captured variables, so the raise has to keep the running handler itself
          // alive.
          control.reset();
          if (then_throw) throw Error(5, u"Invalid procedure call or argument");
        });
      }
      for (const char* event : {"qconnecttostatus", "qlistenstatus", "qmessagereceived"}) {
        // Attached after the destroying handlers, so on each event these come second. They may run
        // for earlier events that a trigger causes, but not after the destruction.
        control->events().Advise(from_utf8(event),
                                 [&](std::vector<Variant>&) { seen.push_back("second handler"); });
      }
      // Taken before the trigger because control becomes null during it; c must not be used
      // afterwards.
      parlix& c = *control;
      t.trigger(c, parts, clock);
      ASSERT_EQ(control, nullptr) << "the event was never raised";
      EXPECT_FALSE(seen.empty());
      // Checks the last entry and not the whole list, since some triggers raise other statuses
      // before the awaited one.
      EXPECT_EQ(seen.back(), t.event) << "nothing runs after the handler that destroyed it";
      clock.advance(20000);  // nothing of it is left to tick or answer
    }
  }
}

}  // namespace
}  // namespace plx
