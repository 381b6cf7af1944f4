/*
 * Checks that the conversation methods and events of the control stay with the socket of their
 * role. The harness puts fake sockets under a real control and writes socket calls and raised
 * events into one log, in the order they happen. Most tests run once for each role from a table of
 * member pointers, with a fresh harness each time. Comparing the whole log also proves what did
 * not happen: a stray call on the other socket or an extra event would be one line too many.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using testing::FakeWinsock;
using testing::Harness;
using ::testing::IsEmpty;

// The fixed pairing of a role with its socket, its send and close methods and its status event.
struct Role {
  const char* name;
  // A pointer to the harness method, not to a socket, because each round of a test builds its own
  // harness.
  FakeWinsock& (Harness::*socket)();
  std::string socket_name;
  std::string other_socket;
  void (parlix::*send)(const String&);
  void (parlix::*close)();
  std::string status;
};

const Role kRoles[] = {
    {"connector", &Harness::Winsock11, "Winsock11", "Winsock12", &parlix::qcsendmessage,
     &parlix::connectorclose, "qconnecttostatus"},
    {"waiter", &Harness::Winsock12, "Winsock12", "Winsock11", &parlix::qwsendmessage,
     &parlix::waiterclose, "qlistenstatus"},
};

// The empty text and the second close are passed on like the first ones: the control keeps no
// state of its own here and leaves the judgement to the socket.
TEST(ChatLink, EachRoleSendsAndClosesOnItsOwnSocketAndASendAfterTheCloseFails) {
  for (const Role& r : kRoles) {
    SCOPED_TRACE(r.name);
    Harness h;
    (h.*r.socket)().set_state(winsock_state::Connected);
    (h.control.*r.send)(u"hello \u00e9");
    (h.control.*r.send)(u"");
    (h.control.*r.close)();
    (h.control.*r.close)();
    // The fake logs the call before it fails, so the late send still appears in the log below; the
    // error passes through the control to the caller.
    EXPECT_THROW((h.control.*r.send)(u"late"), Error);
    EXPECT_THAT(h.log.lines(),
                ElementsAre(r.socket_name + ".SendData(hello \u00e9)",
                            r.socket_name + ".SendData()", r.socket_name + ".Close()",
                            r.socket_name + ".Close()", r.socket_name + ".SendData(late)"))
        << "nothing examined, nothing raised, the other socket untouched";
  }
}

// The order matters: GetData comes first, because its result is the text of the event.
TEST(ChatLink, ArrivalsOnEitherSocketTakeAllDataOnceAndRaiseIt) {
  for (const Role& r : kRoles) {
    SCOPED_TRACE(r.name);
    Harness h;
    (h.*r.socket)().set_state(winsock_state::Connected);
    FakeWinsock& socket = (h.*r.socket)();
    socket.raise_DataArrival(u"first");
    socket.raise_DataArrival(u"");  // nothing left to take: raised empty all the same
    EXPECT_THAT(h.log.lines(), ElementsAre(r.socket_name + ".GetData()", "qmessagereceived: first",
                                           r.socket_name + ".GetData()", "qmessagereceived: "));
  }
}

// Both texts arrive as the socket gave them, without the number; an empty description still raises
// the event.
TEST(ChatLink, SocketErrorsReachOnlyTheirRolesStatusUnchanged) {
  for (const Role& r : kRoles) {
    SCOPED_TRACE(r.name);
    Harness h;
    (h.*r.socket)().set_state(winsock_state::Connecting);
    (h.*r.socket)().raise_Error(10061, u"Connection is forcefully rejected");
    (h.*r.socket)().set_state(winsock_state::Connected);  // closed, connected again
    (h.*r.socket)().raise_Error(10054, u"");
    EXPECT_THAT(h.log.lines(),
                ElementsAre(r.status + ": Connection is forcefully rejected", r.status + ": "));
  }
}

// The host learns of a refused send from the exception alone; no status event repeats it.
TEST(ChatLink, ASendTheSocketRefusesFailsTheMethodAndRaisesNothing) {
  for (const Role& r : kRoles) {
    SCOPED_TRACE(r.name);
    Harness h;
    (h.*r.socket)().refuse_next("SendData", Error(40006, u"Wrong protocol or connection state"));
    try {
      (h.control.*r.send)(u"hi");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 40006);
    }
    EXPECT_THAT(h.log.lines(), ElementsAre(r.socket_name + ".SendData(hi)"));
  }
}

// GetData throws before qmessagereceived can be raised, so the failure surfaces as the status of
// the role instead of as an empty message.
TEST(ChatLink, AFailingGetDataIsReportedAsStatusAndRaisesNoMessage) {
  for (const Role& r : kRoles) {
    SCOPED_TRACE(r.name);
    Harness h;
    (h.*r.socket)().set_state(winsock_state::Connected);
    (h.*r.socket)().refuse_next("GetData", Error(40006, u"Wrong protocol or connection state"));
    (h.*r.socket)().raise_DataArrival(u"lost?");
    EXPECT_THAT(h.log.lines(), ElementsAre(r.socket_name + ".GetData()",
                                           r.status + ": Wrong protocol or connection state"));
    // Cleared so that the next comparison covers the second arrival alone. That one brings no new
    // text, yet delivers "lost?", which the failed call left in the socket.
    h.log.clear();
    (h.*r.socket)().raise_DataArrival(u"");
    EXPECT_THAT(h.log.lines(), ElementsAre(r.socket_name + ".GetData()", "qmessagereceived: lost?"))
        << "the socket still holds what was not taken";
  }
}

TEST(ChatLink, AHostThatThrowsFromItsMessageHandlerIsReportedOnTheRolesStatus) {
  for (const Role& r : kRoles) {
    SCOPED_TRACE(r.name);
    Harness h;
    (h.*r.socket)().set_state(winsock_state::Connected);
    // The harness still logs the event, and the exception from this handler then takes the same
    // way to the status as a failing GetData.
    h.control.events().on_qmessagereceived(
        [](const String&) { throw Error(9, u"Subscript out of range"); });
    (h.*r.socket)().raise_DataArrival(u"x");
    EXPECT_THAT(h.log.lines_with(":"),
                ElementsAre("qmessagereceived: x", r.status + ": Subscript out of range"));
  }
}

// The empty log means that a peer's close raises no status and that the control does not close its
// own side in answer.
TEST(ChatLink, TheConnectorsSocketIgnoresConnectAndNeitherReactsToAPeerClose) {
  Harness h;
  h.Winsock11().set_state(winsock_state::Connecting);
  h.Winsock12().set_state(winsock_state::Connected);
  h.Winsock11().raise_Connect();
  h.Winsock11().raise_Close();
  h.Winsock12().raise_Close();
  EXPECT_THAT(h.log.lines(), IsEmpty());
}

// Both sockets raise the same qmessagereceived, so its text does not tell which person wrote; the
// status events do differ by role. Closing the waiter's socket leaves the connector's usable.
TEST(ChatLink, OneControlInBothRolesKeepsThemApart) {
  Harness h;
  h.control.qconnect();
  h.Winsock11().raise_ConnectionRequest(1);
  h.Winsock12().set_state(winsock_state::Connecting);  // as after a decision's Connect
  h.Winsock12().raise_Connect();
  // Drops the calls and events of setting up both links, leaving the conversation itself to
  // compare.
  h.log.clear();
  h.control.qcsendmessage(u"to the one I called");
  h.control.qwsendmessage(u"to the one who called me");
  h.Winsock11().raise_DataArrival(u"from the one I called");
  h.Winsock12().raise_DataArrival(u"from the one who called me");
  h.Winsock12().raise_Error(10053, u"Connection is aborted due to timeout or other failure");
  h.control.waiterclose();
  h.control.qcsendmessage(u"still here");
  EXPECT_THAT(h.log.lines(),
              ElementsAre("Winsock11.SendData(to the one I called)",
                          "Winsock12.SendData(to the one who called me)", "Winsock11.GetData()",
                          "qmessagereceived: from the one I called", "Winsock12.GetData()",
                          "qmessagereceived: from the one who called me",
                          "qlistenstatus: Connection is aborted due to timeout or other failure",
                          "Winsock12.Close()", "Winsock11.SendData(still here)"));
}

}  // namespace
}  // namespace plx
