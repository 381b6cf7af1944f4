/*
 * Plays the server's part against the dialogue without a socket or clock: canned bytes go in
 * through received(), and what the dialogue wants to write, its events and its final state are
 * compared with literal text. Whole sessions run as lists of exchanges through run(), which checks
 * the output after each step. Tests of a later stage start from counted(), which brings a dialogue
 * past login and STAT and empties its output and events, so that what follows belongs to the
 * request under test.
 */
#include "mail/pop3_dialogue.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plx {
namespace {

using Kind = Pop3Dialogue::Event::Kind;

// One step of a session: what the server sends, then the whole output expected in answer. An empty
// client text asserts that the dialogue writes nothing at that step.
struct Exchange {
  std::string server;  // "<tls>": the TLS handshake has finished
  std::string client;
};

// The limit of 100 bytes is small so that a test can exceed it with a short body. The password is
// a distinct word, so the cases that echo it can show it replaced by ***. OAuth stays off by its
// default.
Pop3Dialogue::Setup setup(bool tls, bool loopback) {
  return {.tls = tls,
          .loopback = loopback,
          .username = "bob",
          .password = "pw0rd",
          .max_message_bytes = 100,
          .reply_timeout = std::chrono::seconds(60),
          .reply_limits = {}};
}

// Takes the output after each step, so a command sent too early or too late fails at the step
// where it happens. The ASSERT inside leaves only this function, not the calling test, which goes
// on with its own checks.
void run(Pop3Dialogue& dialogue, const std::vector<Exchange>& talk) {
  for (const Exchange& e : talk) {
    SCOPED_TRACE("after the server's " + e.server);
    // The marker stands for an event of the transport, not for bytes. The dialogue must be asking
    // for the handshake by then, or the rest of the talk would make no sense.
    if (e.server == "<tls>") {
      ASSERT_TRUE(dialogue.tls_wanted());
      dialogue.tls_started();
    } else {
      dialogue.received(e.server);
    }
    EXPECT_EQ(dialogue.take_output(), e.client);
  }
}

// A dialogue that is logged in and has counted `count` messages.
Pop3Dialogue counted(std::int64_t count) {
  Pop3Dialogue dialogue(setup(true, false));
  // Answers everything in one piece: greeting, CAPA with an empty list, USER, PASS and STAT. The
  // replies may arrive ahead of the commands being taken, since the dialogue moves on by each line
  // it reads. The 999 is the mailbox size that STAT gives after the count.
  dialogue.received("+OK hi\r\n+OK\r\n.\r\n+OK\r\n+OK\r\n+OK " + std::to_string(count) +
                    " 999\r\n");
  // Drops the commands of the login. Without this, the first take_output() of a test would return
  // them in front of the command it expects.
  dialogue.take_output();
  const auto events = dialogue.take_events();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(dialogue.ready());
  return dialogue;
}

// The CAPA list is read twice, before and after the handshake, and the second one decides the
// login. Newest-first numbers map to the server's as count - number + 1: with 3 messages, 1
// becomes RETR 3 and 3 becomes RETR 1.
TEST(Pop3DialogueTest, LogsInCountsAndRetrievesNewestFirst) {
  Pop3Dialogue dialogue(setup(false, false));
  run(dialogue, {{"+OK ready\r\n", "CAPA\r\n"},
                 {"+OK\r\nTOP\r\nSTLS\r\nUSER\r\n.\r\n", "STLS\r\n"},
                 {"+OK begin\r\n", ""},
                 {"<tls>", "CAPA\r\n"},
                 {"+OK\r\nUSER\r\n.\r\n", "USER bob\r\n"},
                 {"+OK\r\n", "PASS pw0rd\r\n"},
                 {"+OK logged in\r\n", "STAT\r\n"},
                 {"+OK 3 120\r\n", ""}});
  auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Count);
  EXPECT_EQ(events[0].count, 3);
  ASSERT_TRUE(dialogue.ready());

  dialogue.retrieve(1);  // the newest: the server's number 3
  EXPECT_EQ(dialogue.take_output(), "RETR 3\r\n");
  EXPECT_EQ(dialogue.waiting_for(), "message 1");
  dialogue.received("+OK 20 octets\r\nSubject: x\r\n\r\n..dot\r\n");
  // The body has arrived but not its closing dot, so no event may come yet: a message is handed
  // over whole or not at all.
  EXPECT_TRUE(dialogue.take_events().empty());
  dialogue.received(".\r\n");
  events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Message);
  // The doubled dot of the third line has lost one dot, while the empty line between header and
  // body is kept.
  EXPECT_EQ(events[0].text, "Subject: x\r\n\r\n.dot\r\n");

  dialogue.retrieve(3);
  EXPECT_EQ(dialogue.take_output(), "RETR 1\r\n");
  // A body that ends at once is still a message, with empty text, and not a Notice.
  dialogue.received("+OK\r\n.\r\n");
  events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "");

  dialogue.quit();
  // QUIT finishes the dialogue as soon as it is written; no answer is fed in before finished() is
  // true.
  EXPECT_EQ(dialogue.take_output(), "QUIT\r\n");
  EXPECT_TRUE(dialogue.finished());
  EXPECT_FALSE(dialogue.failed());
}

// One whole session and the state it must end in. Where failed is false the failure text is empty,
// and the talk may stop in the middle of a session.
struct Case {
  const char* name;
  bool tls;
  bool loopback;
  std::vector<Exchange> talk;
  bool failed;
  std::string failure;
};

// Besides the failure texts, the last client entry tells how the dialogue parts. A refusal, a
// missing STLS and an unreadable count are followed by QUIT, but a line without a POP3 status and
// an overlong line get no further output. The overlong line has 4104 bytes and no line end, so it
// must fail before its end comes.
TEST(Pop3DialogueTest, SessionsAndTheirEnds) {
  const Case cases[] = {
      {"AUTH PLAIN when the server offers SASL PLAIN",
       true,
       false,
       {{"+OK\r\n", "CAPA\r\n"},
        {"+OK\r\nSASL LOGIN PLAIN\r\n.\r\n", "AUTH PLAIN AGJvYgBwdzByZA==\r\n"},
        {"+OK\r\n", "STAT\r\n"}},
       false,
       ""},
      {"no CAPA: USER and PASS on loopback in the clear",
       false,
       true,
       {{"+OK\r\n", "CAPA\r\n"}, {"-ERR unknown\r\n", "USER bob\r\n"}},
       false,
       ""},
      {"no STLS and not loopback: the password is not sent",
       false,
       false,
       {{"+OK\r\n", "CAPA\r\n"}, {"+OK\r\nUSER\r\n.\r\n", "QUIT\r\n"}},
       true,
       "the server offers no TLS (STLS); the password is not sent in the clear"},
      {"STLS refused",
       false,
       true,
       {{"+OK\r\n", "CAPA\r\n"}, {"+OK\r\nSTLS\r\n.\r\n", "STLS\r\n"}, {"-ERR no\r\n", "QUIT\r\n"}},
       true,
       "the server refused STLS: -ERR no"},
      {"a wrong password, quoted without the password",
       true,
       false,
       {{"+OK\r\n", "CAPA\r\n"},
        {"-ERR\r\n", "USER bob\r\n"},
        {"+OK\r\n", "PASS pw0rd\r\n"},
        {"-ERR [AUTH] pw0rd is wrong\r\n", "QUIT\r\n"}},
       true,
       "the server refused the login: -ERR [AUTH] *** is wrong"},
      {"garbage that echoes the password",
       true,
       false,
       {{"+OK\r\n", "CAPA\r\n"},
        {"-ERR\r\n", "USER bob\r\n"},
        {"+OK\r\n", "PASS pw0rd\r\n"},
        {"-ER pw0rd\r\n", ""}},
       true,
       "the server's answer is not POP3: \"-ER ***\""},
      {"a refused greeting",
       true,
       false,
       {{"-ERR busy\r\n", "QUIT\r\n"}},
       true,
       "the server refused the connection: -ERR busy"},
      {"garbage",
       true,
       false,
       {{"* OK IMAP4rev1\r\n", ""}},
       true,
       "the server's answer is not POP3: \"* OK IMAP4rev1\""},
      {"a STAT that is no count",
       true,
       false,
       {{"+OK\r\n", "CAPA\r\n"},
        {"-ERR\r\n", "USER bob\r\n"},
        {"+OK\r\n", "PASS pw0rd\r\n"},
        {"+OK\r\n", "STAT\r\n"},
        {"+OK many\r\n", "QUIT\r\n"}},
       true,
       "the server's answer is not POP3: \"+OK many\""},
      {"an endless line",
       true,
       false,
       {{"+OK " + std::string(4100, 'x'), ""}},
       true,
       "a line of the server's answer is longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own dialogue, as a failed one cannot be used again.
    Pop3Dialogue dialogue(setup(c.tls, c.loopback));
    run(dialogue, c.talk);
    EXPECT_EQ(dialogue.failed(), c.failed);
    EXPECT_EQ(dialogue.failure(), c.failure);
  }
}

// With 2 messages, 0, 3 and -1 lie just outside or below the range from 1 to 2. They are answered
// without asking the server, hence the empty output, whereas message 2 is asked for and refused by
// the server. Both ways lead back to Ready.
TEST(Pop3DialogueTest, RequestsThatCannotBeServedLeaveTheSessionStanding) {
  Pop3Dialogue dialogue = counted(2);
  for (const std::int64_t number : {0, 3, -1}) {
    dialogue.retrieve(number);
    EXPECT_EQ(dialogue.take_output(), "");
    const auto events = dialogue.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Notice);
    EXPECT_EQ(events[0].text,
              "there is no message " + std::to_string(number) + "; the mailbox holds 2 messages");
    EXPECT_TRUE(dialogue.ready());
  }
  dialogue.retrieve(2);
  EXPECT_EQ(dialogue.take_output(), "RETR 1\r\n");
  dialogue.received("-ERR message deleted\r\n");
  const auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "the server refused message 2: -ERR message deleted");
  EXPECT_TRUE(dialogue.ready());
}

// Numbers stop at 32767 even when the mailbox holds more, and they count from the newest. Of 40000
// messages, number 32767 is the server's 40000 - 32767 + 1 = 7234, and the 7233 older ones have no
// number.
TEST(Pop3DialogueTest, AMailboxOfMoreThan32767IsNumberedFromItsNewest) {
  Pop3Dialogue dialogue = counted(40000);
  dialogue.retrieve(1);
  EXPECT_EQ(dialogue.take_output(), "RETR 40000\r\n");
  // An empty message brings the dialogue back to Ready, so that the next request can be made.
  dialogue.received("+OK\r\n.\r\n");
  dialogue.take_events();
  dialogue.retrieve(32767);
  EXPECT_EQ(dialogue.take_output(), "RETR 7234\r\n");
  dialogue.received("+OK\r\n.\r\n");
  dialogue.take_events();
  dialogue.retrieve(32768);
  EXPECT_EQ(dialogue.take_output(), "");
  // at() makes a missing event fail the test with an exception instead of reading past the end.
  EXPECT_EQ(dialogue.take_events().at(0).kind, Kind::Notice);
}

// The first body passes the limit by its sum: 62 bytes with the line end, then 124. The second is
// one line of 200 bytes that has not ended, so the limit must also hold for the part of a line
// still waiting for its end.
TEST(Pop3DialogueTest, AMessageOverTheLimitEndsTheSession) {
  for (const std::string& body :
       {std::string(60, 'a') + "\r\n" + std::string(60, 'b') + "\r\n", std::string(200, 'c')}) {
    SCOPED_TRACE(body.size());
    Pop3Dialogue dialogue = counted(1);
    dialogue.retrieve(1);
    dialogue.take_output();
    dialogue.received("+OK\r\n" + body);
    EXPECT_TRUE(dialogue.failed());
    EXPECT_EQ(dialogue.failure(), "message 1 is larger than the limit of 100 bytes");
  }
}

// The cuts fall where line handling is delicate: between the two dots of a stuffed line, and
// between CR and LF of the terminator. A lone dot at the end of the first piece must not be taken
// for the end of the message, and bare line feeds come out as CRLF.
TEST(Pop3DialogueTest, BareLineFeedsAndASplitTerminatorAreRead) {
  Pop3Dialogue dialogue = counted(1);
  dialogue.retrieve(1);
  dialogue.take_output();
  dialogue.received("+OK\nline one\n.");
  dialogue.received(".two\r\n");
  dialogue.received(".\r");
  EXPECT_TRUE(dialogue.take_events().empty());
  dialogue.received("\n");
  const auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "line one\r\n.two\r\n");
}

// A refused CAPA leaves both commands worth trying, while an answered list without them rules them
// out. Keywords match in lower case too, a word after the delay's number is allowed, and a delay
// that is no number counts as not announced.
TEST(Pop3DialogueTest, TellsWhatCapaOffersForTheWindowAndThePacing) {
  struct Case {
    const char* name;
    std::string capa;
    bool top, uidl;
    std::optional<std::chrono::seconds> login_delay;
  };
  const Case cases[] = {
      {"no CAPA: try both", "-ERR unknown command\r\n", true, true, std::nullopt},
      {"neither listed", "+OK\r\nUSER\r\n.\r\n", false, false, std::nullopt},
      {"both and a delay", "+OK\r\nTOP\r\nUIDL\r\nLOGIN-DELAY 900\r\n.\r\n", true, true,
       std::chrono::seconds(900)},
      {"a delay for this user", "+OK\r\nuidl\r\nLOGIN-DELAY 120 USER\r\n.\r\n", false, true,
       std::chrono::seconds(120)},
      {"a delay of nothing", "+OK\r\nLOGIN-DELAY x\r\n.\r\n", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3Dialogue dialogue(setup(true, false));
    dialogue.received("+OK hi\r\n" + c.capa + "+OK\r\n+OK\r\n+OK 2 99\r\n");
    ASSERT_TRUE(dialogue.ready());
    EXPECT_EQ(dialogue.may_top(), c.top);
    EXPECT_EQ(dialogue.may_list_ids(), c.uidl);
    EXPECT_EQ(dialogue.login_delay(), c.login_delay);
  }
}

// The ids are placed by the server's number, so message 2, which was not listed, keeps an empty
// id. Number 9 lies beyond the count of 3 and the line without a number is unusable; both are
// skipped without failing the listing.
TEST(Pop3DialogueTest, ReadsUniqueIdsAndHeaders) {
  Pop3Dialogue dialogue = counted(3);
  dialogue.list_ids();
  EXPECT_EQ(dialogue.take_output(), "UIDL\r\n");
  EXPECT_EQ(dialogue.waiting_for(), "the answer to UIDL");
  dialogue.received("+OK\r\n1 aa\r\n3 cc\r\n9 zz\r\nnonsense\r\n.\r\n");
  auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Ids);
  EXPECT_EQ(events[0].ids, (std::vector<std::string>{"aa", "", "cc"}));

  dialogue.read_headers(3);
  EXPECT_EQ(dialogue.take_output(), "TOP 3 0\r\n");
  dialogue.received("+OK\r\nDate: Sun, 20 Dec 2026 23:19:06 +0000\r\n..x: y\r\n\r\n.\r\n");
  events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Headers);
  EXPECT_EQ(events[0].text, "Date: Sun, 20 Dec 2026 23:19:06 +0000\r\n.x: y\r\n\r\n");

  dialogue.read_headers(2);
  dialogue.take_output();
  dialogue.received("-ERR no TOP here\r\n");
  events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Notice);
  EXPECT_TRUE(dialogue.ready()) << "the session goes on";

  // The command carries the server's number and the status text the shown one. Without this split,
  // a user would be told of message 2 after asking for 1.
  dialogue.retrieve_numbered(2, 1);
  EXPECT_EQ(dialogue.take_output(), "RETR 2\r\n");
  EXPECT_EQ(dialogue.waiting_for(), "message 1");
}

// A refusal is kept for the greeting and for the login, but only the latter sets refused_login().
// The words are stored with the password already hidden, and a session that succeeds leaves them
// empty.
TEST(Pop3DialogueTest, KeepsARefusalsWordsForThePacer) {
  struct Case {
    const char* name;
    std::string server;
    std::string refusal;
    bool login;
  };
  const Case cases[] = {
      {"greeting", "-ERR too many connections\r\n", "-ERR too many connections", false},
      {"login", "+OK hi\r\n+OK\r\n.\r\n+OK\r\n-ERR [IN-USE] pw0rd is locked\r\n",
       "-ERR [IN-USE] *** is locked", true},
      {"no refusal", "+OK hi\r\n+OK\r\n.\r\n+OK\r\n+OK\r\n+OK 0 0\r\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3Dialogue dialogue(setup(true, false));
    dialogue.received(c.server);
    EXPECT_EQ(dialogue.refusal(), c.refusal);
    EXPECT_EQ(dialogue.refused_login(), c.login);
  }
}

}  // namespace
}  // namespace plx
