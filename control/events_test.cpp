#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/members.h"
#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using testing::Harness;
using ::testing::IsEmpty;

// A fresh control with no handlers attached, whose qlistenstatus a test raises through the
// mailbox reader's status event.
struct Events : ::testing::Test {
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeSite site;
  testing::FakeComponents parts{clock, log};
  parlix control{site, parts};
  std::vector<std::string> seen;

  void raise(const String& text) { parts.pouchly().raise_statuschange(text); }
};

TEST_F(Events, HandlersRunInAttachOrderTypedAndGenericAlike) {
  control.events().on_qlistenstatus(
      [&](const String& s) { seen.push_back("typed " + testing::show(s)); });
  control.events().Advise(u"QListenStatus", [&](std::vector<Variant>& args) {
    seen.push_back("generic " + testing::show(args.at(0)));
    args[0] = Variant(u"changed");  // by value: no other handler sees this
  });
  control.events().Advise(event_id::qlistenstatus, [&](std::vector<Variant>& args) {
    seen.push_back("by id " + testing::show(args.at(0)));
  });
  raise(u"hello");
  EXPECT_THAT(seen, ElementsAre("typed hello", "generic hello", "by id hello"));
}

TEST_F(Events, NoHandlerMeansNothingHappens) {
  raise(u"nobody listens");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(Events, HandlersMayAttachDetachAndCallBackDuringARaise) {
  ConnectionPoint& ev = control.events();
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
  self = ev.on_qlistenstatus([&](const String&) {
    seen.push_back("self-detaching");
    ev.Unadvise(self);
  });
  raise(u"one");
  EXPECT_THAT(seen, ElementsAre("first", "self-detaching"));
  EXPECT_THAT(log.lines_with("checkmail"), ElementsAre("qpop.checkmail()"));
  seen.clear();
  ev.Unadvise(9999);  // unknown cookies are ignored
  raise(u"two");
  EXPECT_THAT(seen, ElementsAre("first", "late"));
}

TEST_F(Events, UnknownEventsAreRefused) {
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

TEST(StandardEvents, AreDeclaredButNeverRaised) {
  Harness h;
  std::vector<std::int32_t> raised;
  for (const EventInfo& e : event_members()) {
    h.control.events().Advise(
        e.dispid, [&raised, id = e.dispid](std::vector<Variant>&) { raised.push_back(id); });
  }
  h.control.qconnect();
  h.Winsock11().raise_ConnectionRequest(1);
  h.Winsock11().raise_DataArrival(u"hi");
  h.qpop().raise_statuschange(u"status");
  EXPECT_THAT(raised, ElementsAre(event_id::qconnecttostatus, event_id::qmessagereceived,
                                  event_id::qlistenstatus));
}

}  // namespace
}  // namespace plx
