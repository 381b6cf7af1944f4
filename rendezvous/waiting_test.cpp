/*
 * Runs the waiting side on a manual clock and compares the log, stamped in milliseconds, with
 * exact lines. Typically a test serves a mailbox, calls qlisten and advances the clock; the fake
 * reader's delayed answers and the ticks of two timers then carry the cycle from count to
 * requests, end of pass and decision. Other tests raise reader events directly and need no
 * mailbox. Expected times are sums of the answer delay and 2222 ms intervals, so changing either
 * shifts them throughout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/invitation.h"
#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

const String kInvitation = makeinvitation(u"10.0.0.7");
constexpr std::int64_t kAnswerDelay = 100;  // the mailbox reader's time to answer, in ms
const std::string kFound = "qlistenstatus: address of person trying to call has been found";

// These substrings leave out the reader's settings and the timer switches; a test that needs those
// lines passes its own list.
const std::vector<std::string> kStoryParts = {"checkmail", "getmessage", "Winsock12.",
                                              "qlistenstatus"};

// What the waiter asks of the reader and the socket, and what its host sees, with times.
Lines story(const testing::CallLog& log, const std::vector<std::string>& parts = kStoryParts) {
  Lines out;
  for (const std::string& line : log.timed()) {
    for (const std::string& part : parts) {
      if (line.find(part) != std::string::npos) {
        out.push_back(line);
        // One match is enough: without the break, a line containing two of the parts would be
        // listed twice.
        break;
      }
    }
  }
  return out;
}

// Times below: the count of the first check arrives at T = 100; a retrieval tick every 2222 ms
// after it.
struct Waiting : ::testing::Test {
  testing::Harness h;

  void SetUp() override {
    h.control.set_QPOPMAILSERVER(u"pop.b.test");
    h.control.set_qpassword(u"secret");
    h.control.set_qusername(u"bob");
  }
  void serve(std::vector<String> mailbox, std::int64_t delay = kAnswerDelay) {
    h.qpop().serve(h.clock, std::move(mailbox), delay);
  }
  Lines story(const std::vector<std::string>& parts = kStoryParts) const {
    // The qualification is needed because this member hides the free function of the same name.
    return plx::story(h.log, parts);
  }
};

TEST_F(Waiting, QlistenHandsTheSettingsToTheReaderChecksAndDropsAPendingDecision) {
  EXPECT_TRUE(h.control.qlisten().is_empty());
  EXPECT_THAT(h.log.lines(),
              ElementsAre("qpop.popserver=pop.b.test", "qpop.password=secret", "qpop.username=bob",
                          "qpop.checkmail()", "checkfindiptimer.Enabled=False"));
}

// A direct call throws to its caller, whereas a failure inside a tick or event becomes a status.
// Since username is refused, neither checkmail nor the switching off of checkfindiptimer is
// reached, so a pending decision would survive a failed qlisten.
TEST_F(Waiting, AFailingQlistenStepReachesTheHostWithTheStepsBeforeItDone) {
  h.qpop().refuse_next("username", Error(5, u"Invalid procedure call or argument"));
  EXPECT_THROW(h.control.qlisten(), Error);
  EXPECT_THAT(h.log.lines(), ElementsAre("qpop.popserver=pop.b.test", "qpop.password=secret",
                                         "qpop.username=bob"));
}

struct PassCase {
  const char* name;
  std::vector<String> mailbox;
  Lines story;  // up to 14000 ms
};

// Each case follows from the count at 100. With the address in message 1, the request goes out at
// 2322 and the answer comes at 2422; the tick at 4544 sees the finding and ends the pass, and the
// decision connects at 6766. An empty mailbox ends its pass at 2322 and checks again at 4544, so
// its cycle repeats every 100 + 2 x 2222 = 4544 ms.
TEST_F(Waiting, OnePassAndItsDecisionToTheMillisecond) {
  const Lines kConnect7 = {"Winsock12.RemoteHost=10.0.0.7", "Winsock12.RemotePort=4900",
                           "Winsock12.Connect()", kFound};
  auto at = [](std::int64_t t, Lines lines) {
    // The lines are taken by value, so stamping them leaves kConnect7 usable for the next case.
    for (auto& l : lines) l = std::to_string(t) + " " + l;
    return lines;
  };
  auto join = [](std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const PassCase kCases[] = {
      {"empty mailbox: decided two intervals after the count, cycle after cycle",
       {},
       {"0 qpop.checkmail()", "4544 qpop.checkmail()", "9088 qpop.checkmail()",
        "13632 qpop.checkmail()"}},
      {"three messages, the address in the first",
       {kInvitation, u"hello", u"hi"},
       join({{"0 qpop.checkmail()", "2322 qpop.getmessage(1)"}, at(6766, kConnect7)})},
      {"three messages, the address in the third",
       {u"hello", u"hi", kInvitation},
       join({{"0 qpop.checkmail()", "2322 qpop.getmessage(1)", "4544 qpop.getmessage(2)",
              "6766 qpop.getmessage(3)"},
             at(11210, kConnect7)})},
      {"three messages, none with an address: the next check starts at once",
       {u"hello", u"hi", u"hey"},
       {"0 qpop.checkmail()", "2322 qpop.getmessage(1)", "4544 qpop.getmessage(2)",
        "6766 qpop.getmessage(3)", "11210 qpop.checkmail()", "13532 qpop.getmessage(1)"}},
      {"two invitations: the lower number wins",
       {u"hello", u"*10.0.0.2*", u"*10.0.0.3*"},
       join({{"0 qpop.checkmail()", "2322 qpop.getmessage(1)", "4544 qpop.getmessage(2)"},
             at(8988, {"Winsock12.RemoteHost=10.0.0.2", "Winsock12.RemotePort=4900",
                       "Winsock12.Connect()", kFound})})},
  };
  for (const PassCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own control and clock, because its times count from 0 and a finding or
    // message number must not carry over.
    testing::Harness t;
    t.qpop().serve(t.clock, c.mailbox, kAnswerDelay);
    t.control.qlisten();
    t.clock.advance_to(14000);
    EXPECT_EQ(plx::story(t.log), c.story);
  }
}

TEST_F(Waiting, TheNextMessageIsAskedForEvenWhenThePreviousHasNotArrived) {
  // The delay applies to the count as well, so the first request comes at 5000 + 2222 = 7222. Its
  // answer is due at 12222, after all three requests have gone out: the beat is set by the timer,
  // not by arrivals.
  serve({u"a", u"b", u"c"}, 5000);  // answers take longer than two ticks
  h.control.qlisten();
  h.clock.advance_to(5000 + 3 * 2222);
  EXPECT_THAT(story(), ElementsAre("0 qpop.checkmail()", "7222 qpop.getmessage(1)",
                                   "9444 qpop.getmessage(2)", "11666 qpop.getmessage(3)"));
}

TEST_F(Waiting, AfterTheHostKeptTheLoopBusyForTenTicksOneRequestComesThenTheBeatGoesOn) {
  serve(std::vector<String>(5, u"hello"));
  h.control.qlisten();
  h.clock.advance_to(2322);  // message 1 asked for
  // The ticks due from 4544 to 22320 collapse into one late request at 24322. The beat is not
  // restarted from there: the next tick is due at 100 + 11 x 2222 = 24542, just 220 ms later.
  h.clock.stall(22000);      // the host is busy until 24322
  h.clock.advance_to(29000);
  // One request as soon as the loop is free, then the beat of T + k x 2222 ms.
  EXPECT_THAT(
      story({"getmessage"}),
      ElementsAre("2322 qpop.getmessage(1)", "24322 qpop.getmessage(2)", "24542 qpop.getmessage(3)",
                  "26764 qpop.getmessage(4)", "28986 qpop.getmessage(5)"));
}

TEST_F(Waiting, AnInvitationArrivingAfterADecisionLeadsToTheNextPassesConnection) {
  serve({kInvitation}, 5000);
  h.control.qlisten();
  h.clock.advance_to(30000);
  // 5000 count; 7222 request; 9444 pass ends; 11666 decision finds nothing and checks again;
  // 12222 the invitation arrives; 16666 count; 18888 the pass ends without a request, since an
  // address is known; 21110 the decision connects.
  EXPECT_THAT(story(),
              ElementsAre("0 qpop.checkmail()", "7222 qpop.getmessage(1)", "11666 qpop.checkmail()",
                          "21110 Winsock12.RemoteHost=10.0.0.7", "21110 Winsock12.RemotePort=4900",
                          "21110 Winsock12.Connect()", "21110 " + kFound));
}

TEST_F(Waiting, AnAnswerForALaterMessageDoesNotUndoAFindingWaitingForItsDecision) {
  serve({kInvitation, u"hello"}, 3000);  // each answer takes longer than one tick
  h.control.qlisten();
  h.clock.advance_to(14000);
  // 3000 count; 5222 and 7444 requests; 8222 the invitation arrives; 9666 the pass ends;
  // 10444 "hello" arrives; 11888 the decision connects to the invitation's address.
  EXPECT_THAT(story(), ElementsAre("0 qpop.checkmail()", "5222 qpop.getmessage(1)",
                                   "7444 qpop.getmessage(2)", "11888 Winsock12.RemoteHost=10.0.0.7",
                                   "11888 Winsock12.RemotePort=4900", "11888 Winsock12.Connect()",
                                   "11888 " + kFound));
}

TEST_F(Waiting, QlistenWhileRetrievingKeepsTheBeatAndTheNewCountReplacesTheOld) {
  serve({u"a", u"b", u"c"});
  h.control.qlisten();
  h.clock.advance_to(3000);
  // qlisten does not reset the message number, so the pass carries on with message 2 at 4544 while
  // the new count of 4, arriving at 3100, extends it to message 4. The count switches on a timer
  // that is already on, which leaves its phase alone; a restart would move message 2 to 5322.
  h.qpop().mailbox().push_back(u"d");
  h.control.qlisten();
  h.clock.advance_to(14000);
  EXPECT_THAT(story(),
              ElementsAre("0 qpop.checkmail()", "2322 qpop.getmessage(1)", "3000 qpop.checkmail()",
                          "4544 qpop.getmessage(2)", "6766 qpop.getmessage(3)",
                          "8988 qpop.getmessage(4)", "13432 qpop.checkmail()"));
}

TEST_F(Waiting, QlistenWhileDecidingDropsThePendingDecision) {
  serve({});
  h.control.qlisten();
  h.clock.advance_to(3000);  // the pass ended at 2322; its decision would come at 4544
  // This qlisten switches off the decision due at 4544. The retrieval timer is off by now, so the
  // new count at 3100 starts it afresh: the pass ends at 5322 and the decision checks again at
  // 7544.
  h.control.qlisten();
  h.clock.advance_to(8000);
  EXPECT_THAT(story(),
              ElementsAre("0 qpop.checkmail()", "3000 qpop.checkmail()", "7544 qpop.checkmail()"));
}

TEST_F(Waiting, HostCallingQlistenFromTheFoundStatusStartsAFreshCycle) {
  serve({kInvitation});
  // The comparison keeps the handler from answering other statuses, such as the socket's refusal
  // at 13532, with yet another cycle. The call is made from inside the decision tick, which
  // explains the two Enabled=False lines at 6766: one from this qlisten, one from the decision
  // finishing after the handler returns.
  h.control.events().on_qlistenstatus([&](const String& s) {
    if (s == u"address of person trying to call has been found") h.control.qlisten();
  });
  h.control.qlisten();
  h.clock.advance_to(20000);
  // The invitation is still in the mailbox: the fresh cycle finds it again and connects again,
  // on the socket as it is, without closing it first. The socket, still connecting, refuses;
  // that ends the decision, and the cycle with it.
  EXPECT_THAT(story({"checkmail", "getmessage", "Winsock12.", "checkfindiptimer.Enabled=False",
                     "qlistenstatus: C"}),
              ElementsAre("0 qpop.checkmail()", "0 checkfindiptimer.Enabled=False",
                          "2322 qpop.getmessage(1)", "6766 Winsock12.RemoteHost=10.0.0.7",
                          "6766 Winsock12.RemotePort=4900", "6766 Winsock12.Connect()",
                          "6766 qpop.checkmail()", "6766 checkfindiptimer.Enabled=False",
                          "6766 checkfindiptimer.Enabled=False", "9088 qpop.getmessage(1)",
                          "13532 Winsock12.RemoteHost=10.0.0.7", "13532 Winsock12.RemotePort=4900",
                          "13532 Winsock12.Connect()", "13532 checkfindiptimer.Enabled=False",
                          "13532 qlistenstatus: Connect needs a closed socket"));
}

TEST_F(Waiting, ACountOfZeroOrBelowEndsThePassAtTheFirstTick) {
  for (std::int16_t count : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{-32768}}) {
    SCOPED_TRACE(count);
    testing::Harness t;
    // Raised directly at time 0, without a check or an answer delay, so the first tick falls at
    // 2222. The next message number, 1, already exceeds each of these counts, and no message is
    // requested. This harness has no settings loaded, hence the empty values in the log.
    t.qpop().raise_nummailretrieved(count);
    t.clock.advance(2 * 2222);
    EXPECT_THAT(t.log.timed(),
                ElementsAre("0 getmailtimer.Enabled=True", "2222 getmailtimer.Enabled=False",
                            "2222 checkfindiptimer.Enabled=True", "4444 qpop.popserver=",
                            "4444 qpop.password=", "4444 qpop.username=", "4444 qpop.checkmail()",
                            "4444 checkfindiptimer.Enabled=False"));
  }
}

TEST_F(Waiting, TheTickAfterMessage32767EndsThePassInsteadOfOverflowing) {
  h.qpop().raise_nummailretrieved(32767);
  // About 20 hours of manual time, one request per tick. The tick after them computes 32768 in 32
  // bits, which is greater than the count and ends the pass; in 16 bits it would not fit.
  h.clock.advance(std::int64_t{32767} * 2222);
  Lines requests = h.log.lines_with("getmessage");
  ASSERT_EQ(requests.size(), 32767u);
  EXPECT_EQ(requests.back(), "qpop.getmessage(32767)");
  h.log.clear();
  h.clock.advance(2 * 2222);
  EXPECT_THAT(h.log.lines(),
              ElementsAre("getmailtimer.Enabled=False", "checkfindiptimer.Enabled=True",
                          "qpop.popserver=pop.b.test", "qpop.password=secret", "qpop.username=bob",
                          "qpop.checkmail()", "checkfindiptimer.Enabled=False"))
      << "no error text, and the next cycle starts";
}

TEST_F(Waiting, ACountArrivingWhileRetrievingKeepsTheTimersPhase) {
  h.qpop().raise_nummailretrieved(5);
  h.clock.advance(3000);
  // The timer is already running, so message 2 stays due at 4444. A restarted interval would put
  // it at 3000 + 2222 = 5222, after this test has stopped at 5000.
  h.qpop().raise_nummailretrieved(5);
  h.clock.advance(2000);
  EXPECT_THAT(h.log.timed_with("getmessage"),
              ElementsAre("2222 qpop.getmessage(1)", "4444 qpop.getmessage(2)"));
}

TEST_F(Waiting, AfterConnectingTheFindingIsTakenButTheAddressKept) {
  serve({kInvitation});
  h.control.qlisten();
  h.clock.advance_to(6766);
  // With no invitation left to find, only a finding left over from the first decision could lead
  // to a connection. It would end the pass at 9088 without a request and connect at 11310; instead
  // message 1 is requested and the decision at 13532 checks again.
  h.qpop().mailbox() = {u"nothing"};
  h.log.clear();
  h.control.qlisten();  // fresh cycle: the one message holds no invitation
  h.clock.advance_to(6766 + 100 + 3 * 2222);
  EXPECT_THAT(story(), ElementsAre("6766 qpop.checkmail()", "9088 qpop.getmessage(1)",
                                   "13532 qpop.checkmail()"))
      << "ipfound was taken by the decision";
  // The socket's event comes in the middle of a later cycle and is still reported, because its
  // handler looks at no state of the cycle.
  h.Winsock12().raise_Connect();
  EXPECT_THAT(h.log.lines_with("qlistenstatus"),
              ElementsAre("qlistenstatus: a connection was made with someone attempting to call "
                          "you"));
}

TEST_F(Waiting, ReaderStatusIsRelayedUnchangedInEveryState) {
  h.qpop().raise_statuschange(u"+OK POP3 ready");
  serve({u"a"});
  h.control.qlisten();
  h.clock.advance(3000);
  h.qpop().raise_statuschange(u"-ERR mailbox locked");
  EXPECT_THAT(h.log.lines_with("qlistenstatus"),
              ElementsAre("qlistenstatus: +OK POP3 ready", "qlistenstatus: -ERR mailbox locked"));
}

// Failures inside ticks and reader events reach the host as qlistenstatus with the error's
// description; whether the cycle goes on is decided case by case.
TEST_F(Waiting, ARefusedGetmessageIsReportedAndThePassGoesOnWithTheNextMessage) {
  serve({u"a", u"b", u"c"});
  // The message number is stored before getmessage is called, so a refused message is not asked
  // for again in this pass: the tick at 4544 moves on to message 2.
  h.qpop().refuse_next("getmessage", Error(1001, u"reader busy"));
  h.control.qlisten();
  h.clock.advance_to(7000);
  EXPECT_THAT(story(), ElementsAre("0 qpop.checkmail()", "2322 qpop.getmessage(1)",
                                   "2322 qlistenstatus: reader busy", "4544 qpop.getmessage(2)",
                                   "6766 qpop.getmessage(3)"));
}

TEST_F(Waiting, ARefusedCheckInADecisionIsReportedAndTriedAgainOneTickLater) {
  serve({});
  h.control.qlisten();
  // Set after the first check has gone through, so it meets the one at 4544. That qlisten throws
  // before its last step, the switching off of checkfindiptimer, and the timer's next tick repeats
  // the check at 6766.
  h.qpop().refuse_next("checkmail", Error(1002, u"no connection to pop.b.test"));
  h.clock.advance_to(9000);
  EXPECT_THAT(story(), ElementsAre("0 qpop.checkmail()", "4544 qpop.checkmail()",
                                   "4544 qlistenstatus: no connection to pop.b.test",
                                   "6766 qpop.checkmail()"));
}

TEST_F(Waiting, ARefusedConnectIsReportedAndEndsTheDecision) {
  serve({kInvitation});
  h.Winsock12().refuse_next("Connect", Error(40020, u"Invalid operation at current state"));
  h.control.qlisten();
  // Both timers are off after the refusal, so the long wait would expose any retry.
  h.clock.advance_to(60000);
  EXPECT_THAT(story(), ElementsAre("0 qpop.checkmail()", "2322 qpop.getmessage(1)",
                                   "6766 Winsock12.RemoteHost=10.0.0.7",
                                   "6766 Winsock12.RemotePort=4900", "6766 Winsock12.Connect()",
                                   "6766 qlistenstatus: Invalid operation at current state"))
      << "nothing retries until the next qlisten";
  h.qpop().mailbox() = {u"nothing"};
  h.log.clear();
  h.control.qlisten();
  // Long enough for the count, the request, the end of the pass and the decision. A finding that
  // outlived the refusal would show as a second Connect within that time.
  h.clock.advance(100 + 3 * 2222);
  EXPECT_THAT(h.log.lines_with("Winsock12.Connect"), IsEmpty())
      << "the refused attempt took the finding with it";
}

TEST_F(Waiting, AHostHandlerThatThrowsIsReportedAndTheDecisionStillEnds) {
  serve({kInvitation});
  bool thrown = false;
  h.control.events().on_qlistenstatus([&](const String&) {
    // Throws at the first status and stays quiet afterwards, so that the report of the failure can
    // pass through this same handler. Had the decision timer been left on, its tick at 8988 would
    // have found no address and logged another checkmail.
    if (!std::exchange(thrown, true)) throw Error(1, u"host trouble");
  });
  h.control.qlisten();
  h.clock.advance_to(20000);
  EXPECT_THAT(story({"checkmail", "Winsock12.Connect", "qlistenstatus"}),
              ElementsAre("0 qpop.checkmail()", "6766 Winsock12.Connect()", "6766 " + kFound,
                          "6766 qlistenstatus: host trouble"));
}

TEST_F(Waiting, AHandlerThatKeepsThrowingCannotEndTheHost) {
  h.control.events().on_qlistenstatus([](const String&) { throw std::runtime_error("always"); });
  h.qpop().raise_statuschange(u"status");  // the report of the failure fails too; both are dropped
  // An int is not a std::exception, so this gets past a catch clause that names only that class.
  h.control.events().on_qconnecttostatus([](const String&) { throw 42; });
  h.qemail().raise_statuschange(u"EMAIL SENT");
  // Arriving here is the check itself: an exception escaping either raise would have failed the
  // test.
  SUCCEED();
}

TEST(WaitingTwoControls, EachKeepsItsOwnCycle) {
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  // Both controls share one clock and one log, and the prefix tells their lines apart. Control a
  // connects at 6766 and stops, while b, with two messages and no address, ends its pass at that
  // same moment and checks again at 8988.
  testing::Harness a(clock, log, "a.");
  testing::Harness b(clock, log, "b.");
  a.qpop().serve(clock, {u"*10.0.0.1*"}, kAnswerDelay);
  b.qpop().serve(clock, {u"x", u"y"}, kAnswerDelay);
  a.control.qlisten();
  b.control.qlisten();
  clock.advance_to(9000);
  EXPECT_THAT(log.timed_with("getmessage"),
              ElementsAre("2322 a.qpop.getmessage(1)", "2322 b.qpop.getmessage(1)",
                          "4544 b.qpop.getmessage(2)"));
  EXPECT_THAT(log.timed_with("Connect"), ElementsAre("6766 a.Winsock12.Connect()"));
  EXPECT_THAT(log.timed_with("b.qpop.checkmail"),
              ElementsAre("0 b.qpop.checkmail()", "8988 b.qpop.checkmail()"));
}

// The control keeps what the parser found until a decision tick takes it: while a finding
// waits, a later message changes neither the address nor the finding. Seen through a decision
// tick, which connects to callerip when ipfound.
TEST(FindCallerIp, AFindingKeepsItsAddressUntilItsDecision) {
  struct Case {
    const char* name;
    std::vector<String> messages;
    std::string remote_host;
  };
  const Case kCases[] = {
      {"a later message without invitation", {u"*10.0.0.1*", u"no invitation here"}, "10.0.0.1"},
      {"a later invitation: the first finding wins", {u"*10.0.0.1*", u"*10.0.0.2*"}, "10.0.0.1"},
      {"a message without invitation before it", {u"hello", u"*10.0.0.2*"}, "10.0.0.2"},
      {"an empty address is a finding too", {u"**", u"*10.0.0.2*"}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::Harness h;
    for (const String& m : c.messages) h.qpop().raise_messageretrieved(m);
    // A count of zero ends the pass at the first tick and brings the decision at the second, which
    // is why two intervals are enough. Without a finding that decision would call qlisten and no
    // RemoteHost line would appear, so even the empty address of the last case proves that
    // something was found.
    h.qpop().raise_nummailretrieved(0);
    h.clock.advance(2 * 2222);
    EXPECT_EQ(h.log.lines_with("Winsock12.RemoteHost"),
              std::vector<std::string>{"Winsock12.RemoteHost=" + c.remote_host});
  }
}

}  // namespace
}  // namespace plx
