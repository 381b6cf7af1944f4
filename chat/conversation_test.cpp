/*
 * Drives a Conversation on a control built on fakes and checks the lines it shows. Socket and mail
 * events are raised on the fakes and reach it through the control, while the reports of the
 * components' watch, such as mail_counted() and socket_error(), are called on it directly. begin()
 * creates and starts the conversation, shown() takes the lines collected since its last call, and
 * `finished` and `verdicts` record what the callbacks got. Timers fire only where a test runs
 * `io`, in real time.
 */
#include "chat/conversation.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/mail_date.h"
#include "platform/invitation.h"
#include "platform/text.h"
#include "testing/harness.h"
#include "testing/maildrop/test_directory.h"

namespace plx::chat {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A conversation of one role on a control on fakes; the screen's lines carry no time.
struct ConversationTest : ::testing::Test {
  // Starts the conversation at once, so control properties and refusals it depends on must be set
  // before the call. Only a waiter gets the screening.
  void begin(Role role, Flow flow = {}) {
    conversation = std::make_unique<Conversation>(
        io, h.control, role, screen, [this](int code) { finished.push_back(code); },
        std::move(flow), role == Role::Wait ? &screening : nullptr);
    conversation->start();
  }
  // Hands `message` to the conversation's screening; the verdict lands in `verdicts`.
  void retrieve(const String& message) {
    conversation->screen_message(message, [this](bool pass) { verdicts.push_back(pass); });
  }
  // A mail dated now whose body, after the blank line, is the invitation for `ip`; that address
  // comes back as the caller's in the lines shown.
  static String invitation_from(const std::string& ip) {
    return from_utf8("Received: by drop; " + rfc5322_date(std::chrono::system_clock::now()) +
                     "\r\nFrom: ann@example.org\r\nMessage-ID: <1@x>\r\n\r\n") +
           makeinvitation(from_utf8(ip));
  }
  // The lines shown since the last call.
  std::vector<std::string> shown() { return std::exchange(lines, {}); }

  // Members are destroyed in reverse order, so the conversation goes before the loop, control,
  // screen and screening that it refers to.
  asio::io_context io;
  testing::Harness h;
  std::vector<std::string> lines;
  // The clock gives T, so lines can be compared whole. The mark after it tells the kind: ..
  // progress, -- status, ** note, !! problem, > sent, < received.
  Screen screen{false, [] { return "T"; }, [this](std::string l) { lines.push_back(l); }};
  maildrop::test::TestDirectory dir;
  AnsweredInvitations answered{dir.path() + "/answered"};
  // With `yes` set, an invitation is let in without a question, so no test has to type an answer.
  CallerScreening screening{screen, {.began = wall_now(), .yes = true}, answered};
  std::unique_ptr<Conversation> conversation;
  std::vector<int> finished;
  std::vector<bool> verdicts;
};

TEST_F(ConversationTest, TheCallerInvitesIsCalledChatsAndSeesTheOtherSideClose) {
  h.control.set_qconnecttoemail(u"bob@example.org");
  h.control.set_QSMTPMAILSERVER(u"smtp://127.0.0.1:2525");
  begin(Role::Call);
  EXPECT_THAT(h.log.lines(), Contains("Winsock11.Listen()"));
  // The control turns this into its waiting text, which status() recognises as the invitation
  // being out.
  h.qemail().raise_statuschange(u"EMAIL SENT");
  conversation->input("too early");
  EXPECT_THAT(shown(), ElementsAre("T .. sending the invitation to bob@example.org through "
                                   "smtp://127.0.0.1:2525",
                                   "T .. listening on port 4900 for the call to be answered",
                                   "T -- waitnig for response...",
                                   "T .. the invitation went out to bob@example.org; waiting for "
                                   "the answer (Ctrl-C gives up)",
                                   "T ** not connected yet: the line was not sent"));

  h.Winsock11().raise_ConnectionRequest(1);
  EXPECT_TRUE(conversation->connected());
  // The last character lies outside the 16-bit range and needs a surrogate pair in UTF-16; the
  // line must come back as the same UTF-8 bytes.
  conversation->input("h\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_THAT(h.log.lines(), Contains("Winsock11.SendData(h\xC3\xA9llo \xF0\x9F\x98\x80\n)"));
  // One full line and a remainder: only the line shows now, as the loop has not run the 300 ms
  // timer.
  h.Winsock11().raise_DataArrival(u"one\ntw");
  EXPECT_THAT(shown(),
              ElementsAre("T -- a connection established with the person you are trying to call",
                          "T ** connected: type a line and press Enter to send it; /quit to leave",
                          "T > h\xC3\xA9llo \xF0\x9F\x98\x80", "T < one"));
  io.run_for(Conversation::kPartialLineDelay * 3);
  EXPECT_THAT(shown(), ElementsAre("T < tw"));

  // The loop is not run after this, so the text can only be shown by peer_closed() itself.
  h.Winsock11().raise_DataArrival(u"unfinished");
  conversation->peer_closed(u"Winsock12");  // not this role's socket
  conversation->peer_closed(u"Winsock11");
  EXPECT_THAT(shown(), ElementsAre("T < unfinished", "T -- the other side closed the conversation",
                                   "T .. conversation closed"));
  EXPECT_THAT(finished, ElementsAre(exit_code::kDone));
  EXPECT_EQ(h.log.lines().back(), "Winsock11.Close()");
  // Both calls meet finished_ and return, which leaves the single code recorded.
  conversation->input("after the end");
  conversation->end_of_input();
  EXPECT_THAT(finished, ElementsAre(exit_code::kDone)) << "finishes once";
}

TEST_F(ConversationTest, TheWaiterShowsItsPollingFindsTheInvitationAndConnects) {
  h.control.set_qusername(u"bob");
  h.control.set_QPOPMAILSERVER(u"pop3://127.0.0.1:1110");
  begin(Role::Wait);
  EXPECT_THAT(h.log.lines(), Contains("qpop.checkmail()"));
  h.qpop().raise_statuschange(u"127.0.0.1: 2 messages");
  // The interval of 2222 ms reads as 2 s, and 15 min is the default window of Flow.
  conversation->mail_counted(2);
  // The first message holds no invitation and is refused, the second is let in; both count in the
  // pass.
  retrieve(u"hello");
  retrieve(invitation_from("127.0.0.1"));
  EXPECT_THAT(verdicts, ElementsAre(false, true));
  h.Winsock12().set_state(winsock_state::Connecting);
  h.Winsock12().raise_Connect();
  conversation->input("hi");
  EXPECT_THAT(h.log.lines(), Contains("Winsock12.SendData(hi\n)"));
  conversation->input("/quit");
  EXPECT_THAT(
      shown(),
      ElementsAre("T .. checking the mailbox of bob at pop3://127.0.0.1:1110",
                  "T -- 127.0.0.1: 2 messages",
                  "T .. 2 messages arrived in the last 15 min; reading one every 2 s, "
                  "newest first",
                  "T .. message 1 of 2: no invitation", "T .. message 2 of 2: an invitation",
                  "T .. letting in ann@example.org, calling from 127.0.0.1 (--yes)",
                  "T -- a connection was made with someone attempting to call you",
                  "T ** connected: type a line and press Enter to send it; /quit to leave",
                  "T > hi", "T .. conversation closed"));
  EXPECT_THAT(finished, ElementsAre(exit_code::kDone));
  EXPECT_EQ(h.log.lines().back(), "Winsock12.Close()");
}

TEST_F(ConversationTest, FailuresAreShownAndEndWithExitCode1) {
  // Must come before begin(), whose start() makes the control listen; the refusal comes out of
  // qconnect() and is caught there.
  h.Winsock11().refuse_next("Listen", Error(10048, u"The port is already in use"));
  begin(Role::Call);
  EXPECT_THAT(shown(), Contains("T !! cannot start: The port is already in use"));
  EXPECT_THAT(finished, ElementsAre(exit_code::kFailed));
}

TEST_F(ConversationTest, ABrokenConnectionEndsWithExitCode1AndARefusedSendGoesOn) {
  begin(Role::Wait);
  h.Winsock12().set_state(winsock_state::Connecting);
  h.Winsock12().raise_Connect();
  // Refuses one send: the conversation must report it and stay open, so that the socket error
  // after it is what finishes.
  h.Winsock12().refuse_next("SendData", Error(40006, u"SendData needs a connected socket"));
  conversation->input("lost");
  h.Winsock12().raise_Error(10054, u"The remote host reset the connection");
  SocketError reset;
  reset.Number = 10054;
  conversation->socket_error(u"Winsock12", reset);
  EXPECT_THAT(shown(), ::testing::IsSupersetOf(
                           {"T !! the line was not sent: SendData needs a connected socket",
                            "T -- The remote host reset the connection",
                            "T !! the conversation broke off"}));
  EXPECT_THAT(finished, ElementsAre(exit_code::kFailed));
}

TEST_F(ConversationTest, AWaiterThatCannotReachTheCallerNamesTheAddressAndTheLikelyCause) {
  begin(Role::Wait);
  retrieve(invitation_from("192.0.2.7"));
  shown();
  SocketError refused;
  // 10061 is connection refused, the case with the hint that the caller stopped waiting.
  refused.Number = 10061;
  conversation->socket_error(u"Winsock12", refused);
  EXPECT_THAT(shown(), Contains("T !! could not connect to the caller at 192.0.2.7 port 4900: "
                                "nobody listens there any more; the caller has likely stopped "
                                "waiting"));
  EXPECT_THAT(finished, ElementsAre(exit_code::kFailed));
}

TEST_F(ConversationTest, APermanentMailFailureEndsTheCallAndItsListening) {
  h.control.set_qconnecttoemail(u"nobody@example.org");
  begin(Role::Call, {.server = "smtp://127.0.0.1:2525"});
  shown();
  conversation->mail_failed(u"qpop", {MailFailure::Kind::recipient_refused, "x"});  // not its own
  EXPECT_THAT(finished, ElementsAre());
  // A refused recipient is permanent: no next try is offered and the lines say nothing of giving
  // up.
  conversation->mail_failed(u"qemail", {MailFailure::Kind::recipient_refused, "x"});
  EXPECT_THAT(
      shown(),
      ElementsAre("T !! the invitation did not go out", "T ** check the address you call",
                  "T .. no longer listening: nobody was invited", "T .. conversation closed"));
  EXPECT_THAT(finished, ElementsAre(exit_code::kFailed));
  EXPECT_EQ(h.log.lines().back(), "Winsock11.Close()");
}

TEST_F(ConversationTest, ATransientMailFailureIsTriedAgainWithinTheBound) {
  h.control.set_qusername(u"bob");
  // The bound of 1 s leaves room for one retry: the first failure pauses 1 s, and the second finds
  // the bound used up.
  begin(Role::Wait, {.server = "pop3://127.0.0.1:1111", .retry_for = std::chrono::seconds(1)});
  shown();
  const MailFailure refused{MailFailure::Kind::unreachable, "x"};
  conversation->mail_failed(u"qpop", refused);
  EXPECT_THAT(shown(),
              ElementsAre("T !! the mailbox could not be checked",
                          HasSubstr("is the server running"), "T .. next try in 1 s, the 2nd"));
  // The pause is cut to what the bound leaves; real time, with room to spare.
  io.run_for(std::chrono::seconds(3));
  EXPECT_THAT(shown(), ElementsAre("T .. checking the mailbox again"));
  const std::vector<std::string> calls = h.log.lines();
  // One check from start(), one from try_again().
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "qpop.checkmail()"), 2);
  conversation->mail_failed(u"qpop", refused);
  EXPECT_THAT(shown(), Contains(HasSubstr("giving up: it kept failing for 1 s")));
  EXPECT_THAT(finished, ElementsAre(exit_code::kFailed));
}

TEST_F(ConversationTest, TheCallerGivesUpWaitingForTheAnswerWhenAsked) {
  h.control.set_qconnecttoemail(u"bob@example.org");
  begin(Role::Call, {.give_up_after = std::chrono::seconds(1)});
  h.qemail().raise_statuschange(u"EMAIL SENT");
  EXPECT_THAT(shown(), Contains("T .. the invitation went out to bob@example.org; waiting for the "
                                "answer for up to 1 s"));
  // At most 3 s: the loop returns once giving up after 1 s has cancelled the waiting timer and
  // left it no work.
  io.run_for(std::chrono::seconds(3));
  EXPECT_THAT(shown(), Contains("T !! bob@example.org has not answered in 1 s: giving up"));
  EXPECT_THAT(finished, ElementsAre(exit_code::kFailed));
}

TEST_F(ConversationTest, TheLinkIsShownOnceEstablishedAndAPlainOneIsWarnedOfOnce) {
  begin(Role::Wait);
  shown();
  conversation->link_established(u"Winsock11", false);  // the other role's socket
  EXPECT_THAT(shown(), ElementsAre());
  conversation->link_established(u"Winsock12", true);
  EXPECT_THAT(shown(), ElementsAre("T ** secure link: TLS 1.3, key from the invitation"));
  // Called twice to show that the note repeats while the warning does not.
  conversation->link_established(u"Winsock12", false);
  conversation->link_established(u"Winsock12", false);
  const std::vector<std::string> plain = shown();
  EXPECT_EQ(
      std::count(plain.begin(), plain.end(), "T ** plain link: the conversation is not encrypted"),
      2);
  EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                          [](const std::string& l) { return l.find("warning") != l.npos; }),
            1);
}

TEST_F(ConversationTest, EachRoleIsToldHowTheCallerIsReachedByItsOwnComponents) {
  // Neither role listens to the other's socket, and the waiter ignores qemail too.
  const struct {
    Role role;
    const char16_t* component;
    bool shown;
  } cases[] = {
      {Role::Call, u"qemail", true},     {Role::Call, u"Winsock11", true},
      {Role::Call, u"Winsock12", false}, {Role::Wait, u"Winsock12", true},
      {Role::Wait, u"qemail", false},    {Role::Wait, u"Winsock11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.component));
    // A fresh control for each case, as a conversation attaches itself to the events of the one it
    // gets.
    testing::Harness harness;
    Conversation conversation(io, harness.control, c.role, screen, [](int) {});
    conversation.start();
    // Drops the lines of start(), so that only what reach() shows is compared.
    shown();
    conversation.reach(c.component, u"invited at 5.6.7.1:4900");
    if (c.shown) {
      EXPECT_THAT(shown(), ElementsAre("T ** invited at 5.6.7.1:4900"));
    } else {
      EXPECT_THAT(shown(), ElementsAre());
    }
  }
}

TEST_F(ConversationTest, TheEndOfInputOrASignalClosesTheRolesEnd) {
  begin(Role::Call);
  // The code goes to the finish callback unchanged, and the caller's end is closed as on other
  // endings.
  conversation->interrupt(130);
  EXPECT_THAT(finished, ElementsAre(130));
  EXPECT_EQ(h.log.lines().back(), "Winsock11.Close()");
}

}  // namespace
}  // namespace plx::chat
