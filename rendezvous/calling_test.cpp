/*
 * Checks the calling side by running the control in a harness of fakes and comparing the shared
 * call log with exact lines. The fixture loads three settings, qconnect then logs a fixed sequence
 * of eight calls, and the fakes raise the mail status and the connection request that follow.
 * Tests interested in those later events clear the log after qconnect, so only the reaction
 * remains to compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The caller's settings that kQconnectCalls shows.
void set_caller(parlix& c) {
  c.set_qhostemail(u"ann@a.test");
  c.set_QSMTPMAILSERVER(u"smtp.a.test");
  c.set_qconnecttoemail(u"bob@b.test");
}

struct Calling : ::testing::Test {
  testing::Harness h;

  void SetUp() override { set_caller(h.control); }
};

// The order is part of the contract, and other tests index into it: the first n entries are what a
// failure at step n leaves behind, and entry 2 is the toaddress line. Moving or adding a line here
// means adjusting both uses.
const std::vector<std::string> kQconnectCalls = {
    "qemail.fromaddress=ann@a.test",
    "qemail.smtpserver=smtp.a.test",
    "qemail.toaddress=bob@b.test",
    "Winsock11.LocalIP",
    "qemail.messagetext=you have received a request to connect from *10.0.0.7*",
    "qemail.sendmail()",
    "Winsock11.LocalPort=4900",
    "Winsock11.Listen()",
};

TEST_F(Calling, QconnectMailsTheInvitationThenListensOnTheChatPort) {
  h.control.qconnect();
  EXPECT_EQ(h.log.lines(), kQconnectCalls);
}

TEST_F(Calling, EmptySettingsGoOutEmpty) {
  // A second harness is needed because SetUp has already filled the settings of the fixture's own.
  testing::Harness blank;
  blank.Winsock11().set_local_ip(u"");
  blank.control.qconnect();
  EXPECT_THAT(blank.log.lines(),
              ElementsAre("qemail.fromaddress=", "qemail.smtpserver=", "qemail.toaddress=",
                          "Winsock11.LocalIP",
                          "qemail.messagetext=you have received a request to connect from **",
                          "qemail.sendmail()", "Winsock11.LocalPort=4900", "Winsock11.Listen()"));
}

TEST_F(Calling, AFailingStepEndsQconnectThereWithTheStepsBeforeItDone) {
  struct Case {
    std::string object;  // "qemail" or "Winsock11"
    std::string member;
    std::size_t calls_made;  // of kQconnectCalls, the refused one included
  };
  const Case kCases[] = {
      {"qemail", "fromaddress", 1},  {"qemail", "smtpserver", 2},  {"qemail", "toaddress", 3},
      {"Winsock11", "LocalIP", 4},   {"qemail", "messagetext", 5}, {"qemail", "sendmail", 6},
      {"Winsock11", "LocalPort", 7}, {"Winsock11", "Listen", 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member);
    // A fresh harness per case starts with an empty log and no refusal left from the case before.
    testing::Harness t;
    set_caller(t.control);
    Error refusal(10048, u"Address in use");
    if (c.object == "qemail") {
      t.qemail().refuse_next(c.member, refusal);
    } else {
      t.Winsock11().refuse_next(c.member, refusal);
    }
    try {
      t.control.qconnect();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 10048);
      EXPECT_EQ(e.description(), u"Address in use");
    }
    // The refused call is logged before it throws, so it counts: refusing toaddress leaves three
    // lines, and sendmail is never reached.
    EXPECT_EQ(t.log.lines(), std::vector<std::string>(kQconnectCalls.begin(),
                                                      kQconnectCalls.begin() + c.calls_made));
  }
}

// The match is exact in case and length: a trailing blank or full stop is enough to have the text
// passed on as it came.
TEST_F(Calling, MailStatusIsRelayedWithOnlyEmailSentRenamed) {
  const std::pair<String, std::string> kCases[] = {
      {u"EMAIL SENT", "qconnecttostatus: waitnig for response..."},
      {u"Email Sent", "qconnecttostatus: Email Sent"},
      {u"EMAIL SENT ", "qconnecttostatus: EMAIL SENT "},
      {u"EMAIL SENT.", "qconnecttostatus: EMAIL SENT."},
      {u"connecting to smtp.a.test", "qconnecttostatus: connecting to smtp.a.test"},
      {u"", "qconnecttostatus: "},
  };
  for (const auto& [status, expected] : kCases) {
    SCOPED_TRACE(expected);
    h.log.clear();
    h.qemail().raise_statuschange(status);
    EXPECT_THAT(h.log.lines(), ElementsAre(expected));
  }
}

TEST_F(Calling, ConnectionRequestClosesTheListenerAcceptsAndReports) {
  h.control.qconnect();
  h.log.clear();
  h.Winsock11().raise_ConnectionRequest(77);
  EXPECT_THAT(h.log.lines(),
              ElementsAre("Winsock11.State", "Winsock11.Close()", "Winsock11.Accept(77)",
                          "qconnecttostatus: a connection established with the person you are "
                          "trying to call"));
}

// Accept throws before the success text is raised, and the error's description becomes the status
// instead. The listener is closed by then, since Close comes before Accept.
TEST_F(Calling, AFailingAcceptIsReportedAsStatusInsteadOfTheSuccessText) {
  h.control.qconnect();
  h.log.clear();
  h.Winsock11().refuse_next("Accept", Error(40006, u"Wrong protocol or connection state"));
  h.Winsock11().raise_ConnectionRequest(5);
  EXPECT_THAT(h.log.lines(),
              ElementsAre("Winsock11.State", "Winsock11.Close()", "Winsock11.Accept(5)",
                          "qconnecttostatus: Wrong protocol or connection state"));
}

TEST_F(Calling, MailStatusAfterTheConnectionStillReachesTheHost) {
  h.control.qconnect();
  h.Winsock11().raise_ConnectionRequest(1);
  h.log.clear();
  h.qemail().raise_statuschange(u"EMAIL SENT");
  EXPECT_THAT(h.log.lines(), ElementsAre("qconnecttostatus: waitnig for response..."));
}

TEST_F(Calling, CloseThenQconnectCallsAgainWithTheValuesOfThatMoment) {
  h.control.qconnect();
  h.Winsock11().raise_ConnectionRequest(1);
  h.control.connectorclose();
  h.control.set_qconnecttoemail(u"cy@c.test");
  h.log.clear();
  h.control.qconnect();
  // Settings are read when qconnect runs, so the changed address alters one line and leaves the
  // other seven as they were.
  std::vector<std::string> expected = kQconnectCalls;
  expected[2] = "qemail.toaddress=cy@c.test";
  EXPECT_EQ(h.log.lines(), expected);
}

TEST_F(Calling, QconnectTouchesNothingOfTheWaitingSide) {
  h.control.qconnect();
  EXPECT_THAT(h.log.lines_with("qpop"), IsEmpty());
  EXPECT_THAT(h.log.lines_with("Winsock12"), IsEmpty());
  EXPECT_THAT(h.log.lines_with("timer"), IsEmpty());
}

}  // namespace
}  // namespace plx
