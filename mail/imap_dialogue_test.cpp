/*
 * Plays the server's side of IMAP sessions as scripted text and checks what the dialogue writes,
 * which events it reports and how it ends. No socket takes part: a test feeds bytes through say(),
 * then compares what sent() and events() hand back. Tests of an opened INBOX begin with open(),
 * which plays the login and EXAMINE; tests of the steps before that begin with start() or
 * start_plain(). Tags count up from p1 with each tagged command, so a command added or dropped
 * early changes the expected text of the later ones.
 */
#include "mail/imap_dialogue.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

using Kind = ImapDialogue::Event::Kind;
using namespace std::chrono;

// Offers SASL-IR and IDLE, which the list given after TLS leaves out, so a test can tell whether
// the dialogue still relies on what the greeting said.
constexpr const char* kGreeting =
    "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ IDLE STARTTLS AUTH=PLAIN] Dovecot ready.\r\n";

// Holds one dialogue at a time. Output and events are taken out when read, so each check sees only
// what came since the one before.
class ImapDialogueTest : public ::testing::Test {
 protected:
  // Replaces any earlier dialogue, so a loop over cases can call this again and begins each case
  // with a fresh session whose first tag is p1.
  void start(ImapDialogue::Setup setup) { dialogue_.emplace(std::move(setup)); }
  // Over a plain connection, as ann with the password "secret".
  void start_plain(bool loopback) {
    start({.tls = false,
           .loopback = loopback,
           .username = "ann",
           .password = "secret",
           .max_message_bytes = 1000,
           .reply_timeout = seconds(60),
           .reply_limits = {}});
  }
  // TLS is already on, so the dialogue logs in right after the greeting without asking for
  // STARTTLS.
  void start() {
    start({.tls = true,
           .loopback = false,
           .username = "ann",
           .password = "secret",
           .max_message_bytes = 1000,
           .reply_timeout = seconds(60),
           .reply_limits = {}});
  }
  void say(std::string_view bytes) { dialogue_->received(bytes); }
  std::string sent() { return dialogue_->take_output(); }
  std::vector<ImapDialogue::Event> events() { return dialogue_->take_events(); }
  // Logs in over implicit TLS and examines a mailbox of `count` messages.
  void open(std::int64_t count, const char* capabilities = "IMAP4rev1 IDLE AUTH=PLAIN SASL-IR") {
    // Uses up the tags p1 and p2, so the first request of a test that calls this goes out as p3.
    // The default capabilities hold SASL-IR, which lets the login response travel on the command's
    // own line.
    start();
    say(std::string("* OK [CAPABILITY ") + capabilities + "] ready\r\n");
    EXPECT_EQ(sent(), "p1 AUTHENTICATE PLAIN AGFubgBzZWNyZXQ=\r\n");
    say(std::string("p1 OK [CAPABILITY ") + capabilities + "] Logged in\r\n");
    EXPECT_EQ(sent(), "p2 EXAMINE INBOX\r\n");
    // The EXISTS count arrives before EXAMINE is complete, so it must be kept until the tagged OK
    // and then reported as one Opened event, not as an Exists. The FLAGS, RECENT and OK lines give
    // no event.
    say("* FLAGS (\\Answered \\Seen)\r\n* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n* " +
        std::to_string(count) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1] UIDs valid\r\n" +
        "p2 OK [READ-ONLY] Examine completed\r\n");
    auto opened = events();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, Kind::Opened);
    EXPECT_EQ(opened[0].number, count);
    ASSERT_TRUE(dialogue_->ready());
  }

  // Optional because each test picks its own setup; it is empty until start() has run, and the
  // other helpers need it filled.
  std::optional<ImapDialogue> dialogue_;
};

TEST_F(ImapDialogueTest, UpgradesWithStartTlsAsksAgainAndExaminesTheInbox) {
  start({.tls = false,
         .loopback = false,
         .username = "ann",
         .password = "secret",
         .max_message_bytes = 1000,
         .reply_timeout = seconds(60),
         .reply_limits = {}});
  EXPECT_EQ(dialogue_->waiting_for(), "the greeting");
  say(kGreeting);
  EXPECT_EQ(sent(), "p1 STARTTLS\r\n");
  // The EXISTS line comes in the same bytes as the OK, still before TLS. It must be dropped: the
  // mailbox opens below with 2 messages, not 9, and with a single event.
  say("p1 OK Begin TLS negotiation now.\r\n* 9 EXISTS\r\n");
  EXPECT_TRUE(dialogue_->tls_wanted());
  dialogue_->tls_started();
  EXPECT_EQ(sent(), "p2 CAPABILITY\r\n") << "what was said in the clear no longer counts";
  // This list lacks the SASL-IR of the greeting, so the next command must go without its response,
  // which waits for the continuation.
  say("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\np2 OK done\r\n");
  EXPECT_EQ(sent(), "p3 AUTHENTICATE PLAIN\r\n") << "no SASL-IR now: the response follows";
  say("+ \r\n");
  EXPECT_EQ(sent(), "AGFubgBzZWNyZXQ=\r\n");
  say("p3 OK Logged in\r\n");
  EXPECT_EQ(sent(), "p4 CAPABILITY\r\n") << "the login's answer said none";
  say("* CAPABILITY IMAP4rev1 IDLE\r\np4 OK done\r\n");
  EXPECT_EQ(sent(), "p5 EXAMINE INBOX\r\n");
  say("* 2 EXISTS\r\np5 OK [READ-ONLY] done\r\n");
  auto opened = events();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].number, 2);
  // The list given after TLS had no IDLE and the one given after the login has it, so the latest
  // list is the one that counts.
  EXPECT_TRUE(dialogue_->idle_offered());
  EXPECT_FALSE(dialogue_->answer_due());
}

TEST_F(ImapDialogueTest, LogsInAsTheServerAllows) {
  struct Case {
    const char* name;
    const char* capabilities;
    std::string username, password;
    std::vector<std::string> exchange;  // what is sent, then after each continuation
  };
  // Without AUTH=PLAIN the login falls back to LOGIN. An ASCII argument goes quoted, with a
  // backslash before each quote and backslash; one with bytes beyond ASCII goes as a literal,
  // since a quoted string cannot carry them. The number in braces counts bytes, not characters:
  // two letters and two characters of two bytes each make {6}. With two literals, the line that
  // carries the first also announces the second, so each waits for its own continuation.
  const Case kCases[] = {
      {"plain with initial response",
       "AUTH=PLAIN SASL-IR",
       "ann",
       "secret",
       {"p1 AUTHENTICATE PLAIN AGFubgBzZWNyZXQ=\r\n"}},
      {"plain after a continuation",
       "AUTH=PLAIN",
       "ann",
       "secret",
       {"p1 AUTHENTICATE PLAIN\r\n", "AGFubgBzZWNyZXQ=\r\n"}},
      {"login quoted", "IMAP4rev1", "ann", R"(p"w\d)", {"p1 LOGIN \"ann\" \"p\\\"w\\\\d\"\r\n"}},
      {"login with a literal",
       "IMAP4rev1",
       "ann",
       "gr\xc3\xbc\xc3\x9f",
       {"p1 LOGIN \"ann\" {6}\r\n", "gr\xc3\xbc\xc3\x9f\r\n"}},
      {"two literals",
       "IMAP4rev1",
       "\xc3\xa4",
       "\xc3\xb6",
       {"p1 LOGIN {2}\r\n", "\xc3\xa4 {2}\r\n", "\xc3\xb6\r\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    start({.tls = true,
           .loopback = false,
           .username = c.username,
           .password = c.password,
           .max_message_bytes = 1000,
           .reply_timeout = seconds(60),
           .reply_limits = {}});
    say(std::string("* OK [CAPABILITY ") + c.capabilities + "] ready\r\n");
    for (std::size_t i = 0; i < c.exchange.size(); ++i) {
      // The greeting alone brings out the first part; each later part must stay back until a
      // continuation comes, whatever words follow the plus sign.
      if (i > 0) say("+ go on\r\n");
      EXPECT_EQ(sent(), c.exchange[i]);
    }
    // The capabilities come with the OK, so no CAPABILITY command is needed and p2 is already
    // EXAMINE.
    say("p1 OK [CAPABILITY IMAP4rev1] in\r\n");
    EXPECT_EQ(sent(), "p2 EXAMINE INBOX\r\n");
  }
}

TEST_F(ImapDialogueTest, FetchesUniqueIdsAndArrivalsOfARange) {
  open(3);
  dialogue_->fetch_info(2, 3, true);
  EXPECT_FALSE(dialogue_->ready());
  EXPECT_EQ(sent(), "p3 FETCH 2:3 (UID INTERNALDATE)\r\n");
  EXPECT_EQ(dialogue_->waiting_for(), "the answer to FETCH");
  // The items of a FETCH may come in any order, and an unreadable date costs only the arrival:
  // message 3 still reports its unique id 42.
  say("* 2 FETCH (UID 41 INTERNALDATE \"20-Dec-2026 23:00:00 +0000\")\r\n"
      "* 3 FETCH (INTERNALDATE \"nonsense\" UID 42)\r\n"
      "p3 OK Fetch completed.\r\n");
  auto got = events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, Kind::Info);
  EXPECT_EQ(got[0].number, 2);
  EXPECT_EQ(got[0].uid, 41u);
  EXPECT_EQ(got[0].arrival, sys_days(2026y / December / 20) + hours(23));
  EXPECT_EQ(got[1].uid, 42u);
  EXPECT_EQ(got[1].arrival, std::nullopt);
  EXPECT_EQ(got[2].kind, Kind::Answered);
  EXPECT_TRUE(dialogue_->ready());

  // The tagged OK made the dialogue ready again, so a second request may go at once; without
  // arrivals it asks for the ids alone.
  dialogue_->fetch_info(1, 3, false);
  EXPECT_EQ(sent(), "p4 FETCH 1:3 (UID)\r\n");
}

TEST_F(ImapDialogueTest, FetchesAMessageWithoutMarkingItAsThePop3ReaderWouldGiveIt) {
  open(1);
  dialogue_->fetch_message(42);
  EXPECT_EQ(sent(), "p3 UID FETCH 42 (BODY.PEEK[])\r\n");
  // Holds a bare LF, a line that begins with a dot and an end without a line break, to show which
  // of them the reader changes.
  const std::string body = "Subject: hi\r\n\r\nbare\nlf\r\n.dot\r\nno end";
  const std::string stream = "* 1 FETCH (UID 42 BODY[] {" + std::to_string(body.size()) + "}\r\n" +
                             body + " FLAGS (\\Recent))\r\np3 OK done\r\n";
  // One byte at a time, so that line ends, the literal's length and the literal itself are all
  // split between calls. The line breaks inside the literal must not end the response; only its
  // byte count does.
  for (char c : stream) say(std::string(1, c));
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::Message);
  // The bare LF becomes CRLF and the missing last line end is added, while the dot stays as it is,
  // since IMAP does not double dots. Message is the only event: no Answered follows it.
  EXPECT_EQ(got[0].text, "Subject: hi\r\n\r\nbare\r\nlf\r\n.dot\r\nno end\r\n");
}

TEST_F(ImapDialogueTest, AMessageThatIsGoneOrRefusedIsANotice) {
  struct Case {
    const char* name;
    const char* answer;
    const char* notice;
  };
  // In the first three cases the server says OK without the body of message 42: it sends nothing,
  // the data of unique id 7, or flags alone. All must give the same notice, so an OK by itself
  // does not count as success.
  const Case kCases[] = {
      {"expunged meanwhile", "p3 OK done\r\n", "the message is no longer in the mailbox"},
      {"another message's data", "* 1 FETCH (UID 7 BODY[] {1}\r\nx)\r\np3 OK done\r\n",
       "the message is no longer in the mailbox"},
      {"flags only", "* 1 FETCH (FLAGS (\\Seen))\r\np3 OK done\r\n",
       "the message is no longer in the mailbox"},
      {"refused", "p3 NO [SERVERBUG] oops\r\n",
       "the server refused the message: NO [SERVERBUG] oops"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    open(1);
    dialogue_->fetch_message(42);
    sent();
    say(c.answer);
    auto got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Notice);
    EXPECT_EQ(got[0].text, c.notice);
    EXPECT_TRUE(dialogue_->ready()) << "the session goes on";
  }
}

TEST_F(ImapDialogueTest, IdleReportsNewMailAndEndsBeforeTheNextRequest) {
  open(3);
  ASSERT_TRUE(dialogue_->idle_offered());
  dialogue_->idle();
  EXPECT_EQ(sent(), "p3 IDLE\r\n");
  EXPECT_TRUE(dialogue_->answer_due()) << "its continuation must come";
  EXPECT_EQ(dialogue_->waiting_for(), "the answer to IDLE");
  say("+ idling\r\n");
  EXPECT_FALSE(dialogue_->answer_due());
  EXPECT_TRUE(dialogue_->ready());
  // The count goes from 3 to 4, down to 3 by the expunge and up to 4 again, so the second "4
  // EXISTS" is news of another message and must not be dropped as a repeat.
  say("* 4 EXISTS\r\n* 2 EXPUNGE\r\n* 4 EXISTS\r\n");
  auto got = events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, Kind::Exists);
  EXPECT_EQ(got[0].number, 4);
  EXPECT_EQ(got[1].kind, Kind::Expunged);
  EXPECT_EQ(got[1].number, 2);
  EXPECT_EQ(got[2].number, 4);

  // The request cannot go while IDLE runs. DONE, which carries no tag, goes first, and FETCH is
  // held until the tagged answer to IDLE has come.
  dialogue_->fetch_info(4, 4, true);
  EXPECT_EQ(sent(), "DONE\r\n");
  EXPECT_FALSE(dialogue_->ready());
  EXPECT_EQ(dialogue_->waiting_for(), "the end of IDLE");
  say("p3 OK Idle completed.\r\n");
  EXPECT_EQ(sent(), "p4 FETCH 4:4 (UID INTERNALDATE)\r\n");
}

TEST_F(ImapDialogueTest, ARequestBeforeIdlesContinuationWaitsForIt) {
  open(1);
  dialogue_->idle();
  sent();
  // The request is kept through two waits: DONE goes when the continuation comes, and NOOP only
  // after p3 is answered.
  dialogue_->noop();
  EXPECT_EQ(sent(), "") << "DONE may only follow the continuation";
  say("+ idling\r\n");
  EXPECT_EQ(sent(), "DONE\r\n");
  say("p3 OK done\r\n");
  EXPECT_EQ(sent(), "p4 NOOP\r\n");
  say("* 2 EXISTS\r\np4 OK done\r\n");
  auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, Kind::Exists);
  EXPECT_EQ(got[1].kind, Kind::Answered);
}

TEST_F(ImapDialogueTest, ARefusedIdleIsNotTriedAgain) {
  open(1);
  dialogue_->idle();
  sent();
  // A refused IDLE is no failure of the session, but it is remembered: although the server's list
  // still names IDLE, the next idle() writes nothing.
  say("p3 BAD unknown command\r\n");
  EXPECT_TRUE(dialogue_->ready());
  EXPECT_FALSE(dialogue_->idle_offered());
  dialogue_->idle();
  EXPECT_EQ(sent(), "");
}

TEST_F(ImapDialogueTest, LogoutEndsIdlingFirst) {
  open(1);
  dialogue_->idle();
  say("+ idling\r\n");
  sent();
  dialogue_->logout();
  // Unlike a request, LOGOUT does not wait for the tagged answer to IDLE: both lines go out
  // together and the session is finished at once.
  EXPECT_EQ(sent(), "DONE\r\np4 LOGOUT\r\n");
  EXPECT_TRUE(dialogue_->finished());
  EXPECT_FALSE(dialogue_->failed());
  // A BYE at this point is the expected farewell, whereas in an open session the same word is a
  // failure.
  say("* BYE Logging out\r\np3 OK done\r\np4 OK bye\r\n");
  EXPECT_FALSE(dialogue_->failed());
}

TEST_F(ImapDialogueTest, FailsWithAClearTextAndTellsRefusalsApart) {
  // `refusal` holds the server's own words and stays empty when the dialogue itself gives up.
  // `refused_login` is true only where the server turned down the login, not for a refused
  // connection or EXAMINE.
  struct Case {
    const char* name;
    bool loopback;
    std::vector<std::string> server;
    const char* failure;
    const char* refusal;
    bool refused_login;
  };
  const std::string plain_greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n";
  // Off loopback the dialogue must stop before the password, or the mailbox of a PREAUTH session,
  // crosses in the clear. An echoed password is masked in both texts, and a control byte is shown
  // as a question mark. With SASL-IR the whole login went out on one line, so a continuation finds
  // nothing left to send.
  const Case kCases[] = {
      {"greeting BYE",
       false,
       {"* BYE Too many connections from your address\r\n"},
       "the server refused the connection: BYE Too many connections from your address",
       "BYE Too many connections from your address",
       false},
      {"no TLS off loopback",
       false,
       {plain_greeting},
       "the server offers no TLS (STARTTLS); the password is not sent in the clear",
       "",
       false},
      {"login refused",
       true,
       {plain_greeting, "p1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
       "the server refused the login: NO [AUTHENTICATIONFAILED] Authentication failed.",
       "NO [AUTHENTICATIONFAILED] Authentication failed.",
       true},
      {"password echoed",
       true,
       {plain_greeting, "p1 NO you said secret\r\n"},
       "the server refused the login: NO you said ***",
       "NO you said ***",
       true},
      {"login disabled",
       true,
       {"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n"},
       "the server offers no login this reader can use (no AUTH=PLAIN, LOGIN disabled)",
       "",
       false},
      {"examine refused",
       true,
       {plain_greeting, "p1 OK [CAPABILITY IMAP4rev1] in\r\n", "p2 NO [INUSE] Mailbox locked\r\n"},
       "the server refused EXAMINE INBOX: NO [INUSE] Mailbox locked",
       "NO [INUSE] Mailbox locked",
       false},
      {"garbage greeting",
       true,
       {"HTTP/1.1 400 Bad Request\r\n"},
       "the server's answer is not IMAP: \"HTTP/1.1 400 Bad Request\"",
       "",
       false},
      {"odd untagged greeting",
       true,
       {"* NO go away\r\n"},
       "the server's greeting is not IMAP: \"* NO go away\"",
       "",
       false},
      {"wrong tag",
       true,
       {plain_greeting, "p7 OK in\r\n"},
       "the server's answer is not IMAP: \"p7 OK in\"",
       "",
       false},
      {"a continuation not asked for",
       true,
       {plain_greeting, "+ more?\r\n"},
       "the server asks for more than this reader can say (a continuation to the answer to the "
       "login)",
       "",
       false},
      {"control bytes shown safely",
       true,
       {"\x1b[2Jzap\r\n"},
       "the server's answer is not IMAP: \"?[2Jzap\"",
       "",
       false},
      {"PREAUTH without TLS off loopback, STARTTLS offered (which PREAUTH leaves no room for)",
       false,
       {"* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n"},
       "the server opens the session without TLS (PREAUTH); the mailbox is not read in the clear",
       "",
       false},
      {"PREAUTH without TLS off loopback",
       false,
       {"* PREAUTH welcome\r\n"},
       "the server opens the session without TLS (PREAUTH); the mailbox is not read in the clear",
       "",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    start_plain(c.loopback);
    for (const std::string& part : c.server) say(part);
    EXPECT_TRUE(dialogue_->failed());
    EXPECT_EQ(dialogue_->failure(), c.failure);
    EXPECT_EQ(dialogue_->refusal(), c.refusal);
    EXPECT_EQ(dialogue_->refused_login(), c.refused_login);
  }
}

TEST_F(ImapDialogueTest, TroubleInAnOpenSessionEndsIt) {
  struct Case {
    const char* name;
    std::string server;
    const char* failure;
  };
  // Each session holds one message, so number 9 cannot be expunged, and p2 was already answered
  // when INBOX was opened. The literal fails as soon as its 1001 bytes are announced, before any
  // arrive. The 9000 bytes have no line end, so the limit must apply while the line is still
  // incomplete.
  const Case kCases[] = {
      {"BYE while idle", "* BYE Server shutting down.\r\n",
       "the server ended the session: BYE Server shutting down."},
      {"expunge of a message that is not there", "* 9 EXPUNGE\r\n",
       "the server's answer is not IMAP: \"* 9 EXPUNGE\""},
      {"a tagged answer nothing asked for", "p2 OK again\r\n",
       "the server's answer is not IMAP: \"p2 OK again\""},
      {"a large literal", "* 1 FETCH (BODY[] {1001}\r\n",
       "the server's answer holds a literal of 1001 bytes, over the limit of 1000"},
      {"a mailbox beyond reason", "* 1000001 EXISTS\r\n",
       "the server reports 1000001 messages, more than the 1000000 this reader takes"},
      {"an endless line", std::string(9000, 'x'),
       "a line of the server's answer is longer than 8192 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A failure is final, so each case needs a session of its own.
    open(1);
    say(c.server);
    EXPECT_TRUE(dialogue_->failed());
    EXPECT_EQ(dialogue_->failure(), c.failure);
  }
}

TEST_F(ImapDialogueTest, OnLoopbackWithoutStartTlsTheLoginGoesPlain) {
  start_plain(true);
  // Neither STARTTLS nor AUTH=PLAIN is offered; the loopback address alone allows the password to
  // go without TLS.
  say("* OK [CAPABILITY IMAP4rev1] ready\r\n");
  EXPECT_EQ(sent(), "p1 LOGIN \"ann\" \"secret\"\r\n");
}

TEST_F(ImapDialogueTest, APreauthenticatedSessionGoesStraightToTheInbox) {
  start();
  say("* PREAUTH [CAPABILITY IMAP4rev1] welcome\r\n");
  EXPECT_EQ(sent(), "p1 EXAMINE INBOX\r\n");
  // Without TLS on loopback too.
  start_plain(true);
  // A PREAUTH session begins logged in, so the STARTTLS on offer is passed over and EXAMINE is the
  // first command.
  say("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n");
  EXPECT_EQ(sent(), "p1 EXAMINE INBOX\r\n");
}

TEST_F(ImapDialogueTest, UnsolicitedFlagChangesAreIgnored) {
  open(2);
  // None of these lines changes the number of messages, and the FETCH answers no request, so no
  // event may come of them.
  say("* 1 FETCH (FLAGS (\\Seen))\r\n* OK still here\r\n* 2 RECENT\r\n");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(dialogue_->failed());
}

}  // namespace
}  // namespace plx
