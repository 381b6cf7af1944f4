// The IMAP reader, and the pacing and the window of recent mail of both readers, on the real
// loop against scripted servers on loopback (and a waiting control in a network namespace of
// its own).
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "mail/imap_reader.h"
#include "mail/mail_date.h"
#include "mail/mail_environment.h"
#include "mail/mail_text.h"
#include "mail/mailbox_reader.h"
#include "mail/pop3_reader.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/mail/scripted_imap_server.h"
#include "testing/mail/scripted_mail_server.h"
#include "testing/manual_clock.h"
#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Ends in CRLF, as a message's last line does, so the tests can compare a whole message with the
// headers plus this text.
const std::string kInvitation = "you have received a request to connect from *10.0.0.7*\r\n";

// A message that arrived `age` ago, by its Date header.
std::string message_aged(Clock::duration age, const std::string& body) {
  // The POP3 tests give a message its age this way, as the scripted POP3 mailbox holds nothing but
  // the text. The IMAP tests give the arrival separately.
  return "Date: " + rfc5322_date(Clock::now() - age) + "\r\nSubject: s\r\n\r\n" + body;
}

// IMAP's INTERNALDATE of `age` ago.
std::string internal_date_aged(Clock::duration age) {
  // Cut to whole seconds first, so that the time of day below has no fraction. system_clock counts
  // in UTC, which is what makes the fixed "+0000" right.
  const auto when = std::chrono::floor<std::chrono::seconds>(Clock::now() - age);
  // Midnight of that day: the difference to `when` is the time of day, e.g. 23:00:00 for
  // "20-Dec-2026 23:00:00 +0000".
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{when - day};
  // English names by hand, as the protocol wants them whatever the locale is.
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The text takes 26 characters and the closing null.
  char text[64];
  // The casts match the arguments to the format, which a variadic call does not do by itself.
  // January is month 1, hence the index less one.
  std::snprintf(text, sizeof text, "%02u-%s-%04d %02ld:%02ld:%02ld +0000",
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

// Time-outs short enough that a test that goes wrong ends soon. The window is left at its default,
// which the expected texts show as 15 min.
MailSettings quick_settings() {
  MailSettings s;
  s.connect_timeout = 5s;
  s.reply_timeout = 5s;
  return s;
}

// What the tests of both readers share: the loop, the pacer and the record of what a reader
// raised. A reader's callbacks point into the fixture, so the tests keep their readers as locals,
// which are gone before it.
class ReaderTest : public ::testing::Test {
 protected:
  // Counts and status texts go into one list, so that a test sees their order; the messages have a
  // list of their own.
  PouchlyEvents events() {
    return PouchlyEvents{
        .nummailretrieved =
            [this](std::int16_t n) { heard_.push_back("count " + std::to_string(n)); },
        .messageretrieved = [this](const String& m) { messages_.push_back(to_utf8(m)); },
        .statuschange = [this](const String& s) { heard_.push_back(to_utf8(s)); }};
  }
  // Only prepares the reader: the tests below call checkmail() themselves, and can set up the
  // server's script until then.
  template <typename Reader>
  std::unique_ptr<Reader> make(const std::string& server,
                               const MailSettings& settings = quick_settings()) {
    // Takes the pacer that pacer_ holds at this moment. Readers made in one test share it, unless
    // the test puts a new one there in between.
    auto reader = std::make_unique<Reader>(
        io_, std::make_shared<const MailEnvironmentSlot>(make_mail_environment(settings)), pacer_,
        events());
    reader->set_popserver(from_utf8(server));
    reader->set_username(u"bob");
    reader->set_password(u"pw");
    return reader;
  }
  // True as soon as `n` entries are there, counted from the last clear. More may still follow, so
  // a test that must rule them out runs the loop a little longer.
  bool heard(std::size_t n, std::chrono::milliseconds limit = 10s) {
    return test::run_until(
        io_, [&] { return heard_.size() >= n; }, limit);
  }
  bool got(std::size_t n, std::chrono::milliseconds limit = 10s) {
    return test::run_until(
        io_, [&] { return messages_.size() >= n; }, limit);
  }

  // Declared first, and in the base class, so that it is destroyed after the servers of the
  // derived fixtures, which were made on it.
  asio::io_context io_;
  std::shared_ptr<LoginPacer> pacer_ = std::make_shared<LoginPacer>(60s);
  std::vector<std::string> heard_;
  std::vector<std::string> messages_;
};

// An IMAP server with three messages, two of them inside the default window. Readers number from
// the newest, so message 1 is "new" and "old" is number 3, if the window lets it in.
class ImapReaderTest : public ReaderTest {
 protected:
  // Fills the script after the server was made from it. That works because the server goes on
  // using this very object, which is also how tests change replies midway and read the commands.
  // The last message has a byte that is not UTF-8, and the middle one a line that starts with a
  // dot.
  void SetUp() override {
    script_.mailbox = {{"Subject: old\r\n\r\n" + kInvitation, internal_date_aged(1h)},
                       {"Subject: mid\r\n\r\n.dot line\r\n", internal_date_aged(10min)},
                       {"Subject: new\r\n\r\ncaf\xc3\xa9 \xff\r\n", internal_date_aged(1min)}};
  }
  std::unique_ptr<ImapReader> reader(const MailSettings& settings = quick_settings()) {
    return make<ImapReader>("imap://" + server_->address(), settings);
  }
  // A reader of `server`, started here on `script`: the fixture's mailbox with `change` made
  // to it. What was heard before is forgotten.
  std::unique_ptr<ImapReader> reader_of(test::ImapScript& script,
                                        const std::function<void(test::ImapScript&)>& change,
                                        std::unique_ptr<test::ScriptedServer>& server) {
    // Copied before `change` runs, so that a case can alter the mailbox too.
    script.mailbox = script_.mailbox;
    change(script);
    server = test::imap_server(io_, script);
    heard_.clear();
    return make<ImapReader>("imap://" + server->address());
  }

  // Must stay ahead of server_, whose initializer uses it.
  test::ImapScript script_;
  std::unique_ptr<test::ScriptedServer> server_ = test::imap_server(io_, script_);
};

// All calls are made before the loop has run once, so the reader has to keep the requests until
// the check has its answer and then serve them in order.
TEST_F(ImapReaderTest, CountsTheWindowAndHandsOutMessagesNewestFirstWithoutMarkingThem) {
  auto r = reader();
  r->checkmail();
  r->getmessage(1);
  r->getmessage(2);
  r->getmessage(3);
  EXPECT_TRUE(heard_.empty()) << "raised from inside a call";
  ASSERT_TRUE(got(2));
  // The two messages can be there before the status about message 3; this lets it arrive, and
  // shows any entry too many.
  test::run_for(io_, 100ms);
  // The message of an hour ago is outside the 15 min, which leaves two, and so there is no message
  // 3.
  EXPECT_THAT(heard_, ElementsAre("127.0.0.1: 2 messages from the last 15 min", "count 2",
                                  "127.0.0.1: there is no message 3; the last check found 2 "
                                  "messages from the last 15 min"));
  // The stray byte 0xff comes out as the replacement character U+FFFD, and the leading dot stays.
  EXPECT_THAT(messages_, ElementsAre("Subject: new\r\n\r\ncaf\xc3\xa9 \xef\xbf\xbd\r\n",
                                     "Subject: mid\r\n\r\n.dot line\r\n"));
  for (const std::string& command : script_.commands) {
    EXPECT_THAT(command, ::testing::Not(HasSubstr("STORE"))) << "nothing is ever marked";
    // A plain BODY[] would set the \Seen flag on the server; PEEK does not.
    if (command.find("FETCH") != std::string::npos && command.find("BODY") != std::string::npos) {
      EXPECT_THAT(command, HasSubstr("BODY.PEEK[]"));
    }
  }
  EXPECT_THAT(script_.commands, Contains(HasSubstr("EXAMINE INBOX")));
}

TEST_F(ImapReaderTest, NewMailArrivesThroughIdleWithoutANewLogin) {
  auto r = reader();
  r->checkmail();
  ASSERT_TRUE(heard(2));
  // A server can announce new mail unasked only while the client idles, so the mail must not come
  // before that.
  ASSERT_TRUE(test::run_until(io_, [&] { return !script_.idling.empty(); }));
  test::new_mail(script_, {"Subject: call\r\n\r\n" + kInvitation, internal_date_aged(0s)});
  // Time for the announcement to reach the reader ahead of the second check.
  test::run_for(io_, 100ms);
  r->checkmail();
  r->getmessage(1);
  ASSERT_TRUE(got(1));
  EXPECT_THAT(heard_, ElementsAre("127.0.0.1: 2 messages from the last 15 min", "count 2",
                                  "127.0.0.1: 3 messages from the last 15 min", "count 3"));
  EXPECT_EQ(messages_[0], "Subject: call\r\n\r\n" + kInvitation);
  // Together with the single connection below, this shows that the second check was served on the
  // session of the first.
  EXPECT_EQ(script_.logins, 1);
  EXPECT_EQ(server_->connections().size(), 1u);
}

// Takes in the message of an hour ago as number 3, and the status then names no window.
TEST_F(ImapReaderTest, AWindowOfZeroIsTheWholeMailbox) {
  MailSettings settings = quick_settings();
  settings.recent_window = 0s;
  auto r = reader(settings);
  r->checkmail();
  r->getmessage(3);
  ASSERT_TRUE(got(1));
  EXPECT_THAT(heard_, ElementsAre("127.0.0.1: 3 messages", "count 3"));
  EXPECT_EQ(messages_[0], "Subject: old\r\n\r\n" + kInvitation);
  for (const std::string& command : script_.commands) {
    EXPECT_THAT(command, ::testing::Not(HasSubstr("INTERNALDATE"))) << "no arrival is needed";
  }
}

TEST_F(ImapReaderTest, WithoutIdleEachCheckAsksWithNoop) {
  // IDLE is left out here and in the capabilities below, so the reader does not learn of it from
  // either place.
  script_.greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n";
  script_.capabilities = "IMAP4rev1 AUTH=PLAIN SASL-IR";
  auto r = reader();
  r->checkmail();
  ASSERT_TRUE(heard(2));
  test::new_mail(script_, {"Subject: call\r\n\r\n" + kInvitation, internal_date_aged(0s)});
  r->checkmail();
  // Two entries for each check: the status and the count.
  ASSERT_TRUE(heard(4));
  EXPECT_EQ(heard_[3], "count 3");
  EXPECT_THAT(script_.commands, Contains(HasSubstr("NOOP")));
  EXPECT_EQ(script_.logins, 1);
}

TEST_F(ImapReaderTest, ADroppedSessionIsOpenedAgainForTheNextCheck) {
  auto r = reader();
  r->checkmail();
  ASSERT_TRUE(heard(2));
  ASSERT_TRUE(test::run_until(io_, [&] { return !script_.idling.empty(); }));
  // The server's side hangs up while the reader idles, with no check under way.
  server_->connections()[0]->close();
  // The drop gives one status of its own, before anything is asked for. The next check then adds
  // its usual two, which makes five.
  ASSERT_TRUE(heard(3));
  EXPECT_THAT(heard_[2], HasSubstr("127.0.0.1: "));
  r->checkmail();
  ASSERT_TRUE(heard(5));
  EXPECT_EQ(heard_[4], "count 2");
  // One login for each session: the drop alone does not make the reader log in again before the
  // check.
  EXPECT_EQ(script_.logins, 2);
}

TEST_F(ImapReaderTest, AServerThatNeverAnswersIdleIsAskedWithNoopFromThenOn) {
  // An empty reply: the command is taken and nothing comes back.
  script_.replies["IDLE"] = "";
  MailSettings settings = quick_settings();
  // Short, as the test has to sit through it; the expected text shows it as 0.3 s.
  settings.reply_timeout = 300ms;
  auto r = reader(settings);
  r->checkmail();
  // The check itself succeeds with two entries; the third is the time-out of the IDLE that follows
  // it.
  ASSERT_TRUE(heard(3));
  EXPECT_EQ(heard_[2], "127.0.0.1: time-out after 0.3 s waiting for the answer to IDLE");
  r->checkmail();
  ASSERT_TRUE(heard(5));
  EXPECT_EQ(heard_[4], "count 2");
  // Twice the reply time-out: had the reader sent IDLE again, that would have timed out by now and
  // added a sixth entry.
  test::run_for(io_, 600ms);
  EXPECT_EQ(heard_.size(), 5u) << "the second session is not lost to IDLE again";
  EXPECT_EQ(script_.logins, 2);
}

TEST_F(ImapReaderTest, TroubleGivesOneTextAndTheReaderGoesOn) {
  struct Case {
    const char* name;
    std::function<void(test::ImapScript&)> script;
    std::string status;
  };
  const Case cases[] = {
      {"wrong password", [](auto& s) { s.password = "other"; },
       "127.0.0.1: the server refused the login: NO [AUTHENTICATIONFAILED] Authentication "
       "failed."},
      {"garbage", [](auto& s) { s.greeting = "+OK POP3 ready\r\n"; },
       "127.0.0.1: the server's answer is not IMAP: \"+OK POP3 ready\""},
      {"examine refused", [](auto& s) { s.replies["EXAMINE"] = "%t NO no such mailbox\r\n"; },
       "127.0.0.1: the server refused EXAMINE INBOX: NO no such mailbox"},
  };
  // Each case runs on a server of its own and then points the same reader at the fixture's good
  // server, to show that the failure left nothing behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Script, server and reader are declared in this order so that they are destroyed in reverse,
    // the reader first and the script last.
    test::ImapScript script;
    std::unique_ptr<test::ScriptedServer> server;
    auto r = reader_of(script, c.script, server);
    r->checkmail();
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(heard_[0], c.status);
    r->set_popserver(from_utf8("imap://" + server_->address()));
    r->checkmail();
    // One text for the trouble, then the status and the count of the good check.
    ASSERT_TRUE(heard(3));
    EXPECT_EQ(heard_[2], "count 2");
  }
}

// A server may answer OK and yet leave out data that was asked for. The reader must count what it
// got and finish, instead of asking for the rest again and again.
TEST_F(ImapReaderTest, AFetchThatLeavesMessagesOutEndsTheCheckWithoutThem) {
  struct Case {
    const char* name;
    std::string answer;  // to the FETCH of messages 1:3
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"no data at all",
       "%t OK Fetch completed.\r\n",
       {"127.0.0.1: no messages from the last 15 min", "count 0"}},
      {"the newest only",
       "* 3 FETCH (UID 3 INTERNALDATE \"" + internal_date_aged(1min) + "\")\r\n%t OK done\r\n",
       {"127.0.0.1: 1 message from the last 15 min", "count 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_.commands.clear();
    // Applies to the next FETCH, the one that asks for the arrivals. In the second case message 3
    // alone is answered, one minute old, so the count is 1.
    script_.replies["FETCH"] = c.answer;
    heard_.clear();
    auto r = reader();
    r->checkmail();
    const auto fetches = [&] {
      // The blanks on both sides keep to the command's own word, which follows the tag.
      return std::count_if(
          script_.commands.begin(), script_.commands.end(),
          [](const std::string& command) { return command.find(" FETCH ") != std::string::npos; });
    };
    // The second condition ends the wait early for a reader that keeps on asking, and the
    // expectations below then fail with what it did.
    ASSERT_TRUE(test::run_until(io_, [&] { return heard_.size() >= 2 || fetches() > 10; }));
    EXPECT_EQ(heard_, c.heard);
    EXPECT_EQ(fetches(), 1) << "what the server left out is not asked for again";
  }
}

// A refusal would meet the same answer again, so it ends the check at once. A dropped session may
// have been bad luck, so the check gets one more session, and no third.
TEST_F(ImapReaderTest, ACheckThatFailsOnTheOpenMailboxIsServedOnceMoreOnlyWhenTheSessionDropped) {
  struct Case {
    const char* name;
    std::function<void(test::ImapScript&)> script;
    std::vector<std::string> heard;
  };
  const std::string dropped =
      "127.0.0.1: the server closed the connection while waiting for the answer to FETCH";
  const Case cases[] = {
      {"refused",
       [](auto& s) { s.replies["FETCH"] = "%t BAD no\r\n"; },
       {"127.0.0.1: the server refused a request: BAD no"}},
      {"dropped", [](auto& s) { s.hang_ups.insert("FETCH"); }, {dropped, dropped}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ImapScript script;
    std::unique_ptr<test::ScriptedServer> server;
    auto r = reader_of(script, c.script, server);
    r->checkmail();
    ASSERT_TRUE(heard(c.heard.size()));
    // Long enough for a further attempt to show up as another entry or login.
    test::run_for(io_, 1s);
    EXPECT_EQ(heard_, c.heard);
    // Each status stands for one session: one login for the refusal, two for the drops.
    EXPECT_EQ(script.logins, static_cast<int>(c.heard.size()));
  }
}

TEST_F(ImapReaderTest, TheMessageTextIsTheOneThePop3ReaderGives) {
  // Has what the two protocols carry differently: lines that start with dots, which POP3 doubles
  // on the way, bare line feeds, and an end without a line break.
  const std::string text = "Subject: same\r\nX: a\n\r\nbare\nlf and\r\n.dots\r\n..two\r\nend";
  test::ImapScript imap;
  imap.mailbox = {{text, internal_date_aged(0s)}};
  auto imap_server = test::imap_server(io_, imap);
  test::Pop3Script pop3;
  pop3.mailbox = {text};
  auto pop3_server = test::pop3_server(io_, pop3);
  MailSettings settings = quick_settings();
  // The text has no Date header, so the whole mailbox is asked for and no age comes into it.
  settings.recent_window = 0s;
  auto over_imap = make<ImapReader>("imap://" + imap_server->address(), settings);
  auto over_pop3 = make<Pop3Reader>("pop3://" + pop3_server->address(), settings);
  over_imap->checkmail();
  over_imap->getmessage(1);
  // Waits for the IMAP text before the POP3 reader starts, so that it is surely messages_[0].
  ASSERT_TRUE(got(1));
  over_pop3->checkmail();
  over_pop3->getmessage(1);
  ASSERT_TRUE(got(2));
  // Compares the readers with each other and not with `text`, since both may tidy the text, as
  // long as they do it alike.
  EXPECT_EQ(messages_[0], messages_[1]);
}

// One MailboxReader is moved from an IMAP to a POP3 server between two checks. The scheme in the
// server's name decides which protocol it speaks.
TEST_F(ImapReaderTest, TheReaderOfTheFactoryReadsImapByTheServerName) {
  test::Pop3Script pop3;
  pop3.mailbox = {"Subject: p\r\n\r\npop\r\n"};
  auto pop3_server = test::pop3_server(io_, pop3);
  auto r = make<MailboxReader>("imap://" + server_->address());
  r->checkmail();
  ASSERT_TRUE(heard(2));
  r->set_popserver(from_utf8("pop3://" + pop3_server->address()));
  r->checkmail();
  r->getmessage(1);
  ASSERT_TRUE(got(1));
  EXPECT_EQ(messages_[0], "Subject: p\r\n\r\npop\r\n");
  // The second check did not go to the IMAP server again.
  EXPECT_EQ(script_.logins, 1);
}

TEST_F(ImapReaderTest, AThousandOldMessagesAndOneFreshInvitation) {
  script_.mailbox.clear();
  // From 30 days old down to 999 minutes less, about 29.3 days: oldest first, as a mailbox fills
  // up, and all far outside the window.
  for (int i = 0; i < 1000; ++i) {
    script_.mailbox.push_back(
        {"Subject: old " + std::to_string(i) + "\r\n\r\nold\r\n",
         internal_date_aged(std::chrono::hours(24 * 30) - std::chrono::minutes(i))});
  }
  script_.mailbox.push_back({"Subject: call\r\n\r\n" + kInvitation, internal_date_aged(5s)});
  auto r = reader();
  r->checkmail();
  r->getmessage(1);
  ASSERT_TRUE(got(1));
  EXPECT_THAT(heard_, ElementsAre("127.0.0.1: 1 message from the last 15 min", "count 1"));
  EXPECT_EQ(messages_[0], "Subject: call\r\n\r\n" + kInvitation);
  int bodies = 0;
  for (const std::string& command : script_.commands) {
    if (command.find("BODY.PEEK") != std::string::npos) ++bodies;
  }
  EXPECT_EQ(bodies, 1) << "no old message is downloaded";
}

// A POP3 server that offers TOP and UIDL, with which a reader can learn the age of a message and
// recognize it again without a download. The mailbox starts empty.
class Pop3WindowTest : public ReaderTest {
 protected:
  void SetUp() override { script_.capa = "+OK\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n"; }
  std::unique_ptr<Pop3Reader> reader(const MailSettings& settings = quick_settings()) {
    return make<Pop3Reader>("pop3://" + server_->address(), settings);
  }
  // A POP3 command has no tag before it, so its first word tells what it is. Each match adds 1, as
  // true converts to 1.
  int commands(const std::string& word) const {
    int n = 0;
    for (const std::string& command : script_.commands) n += command.starts_with(word);
    return n;
  }

  test::Pop3Script script_;
  std::unique_ptr<test::ScriptedServer> server_ = test::pop3_server(io_, script_);
};

TEST_F(Pop3WindowTest, AThousandOldMessagesAndOneFreshInvitation) {
  for (int i = 0; i < 1000; ++i) {
    script_.mailbox.push_back(
        message_aged(std::chrono::hours(24 * 30) - std::chrono::minutes(i), "old\r\n"));
  }
  script_.mailbox.push_back(message_aged(5s, kInvitation));
  auto r = reader();
  r->checkmail();
  r->getmessage(1);
  ASSERT_TRUE(got(1));
  EXPECT_THAT(heard_, ElementsAre("127.0.0.1: 1 message from the last 15 min", "count 1"));
  EXPECT_THAT(messages_[0], HasSubstr(kInvitation));
  EXPECT_EQ(commands("RETR"), 1) << "no old message is downloaded";
  // The reader goes from the newest message back. Number 1001 is 5 s old and counts; number 1000
  // is over 29 days old and ends the search, so 999 messages are not looked at.
  EXPECT_EQ(commands("TOP"), 2) << "the invitation's headers and the first older one's";

  // The next check reads no headers again: the ids tell what was read.
  r->checkmail();
  ASSERT_TRUE(heard(4));
  EXPECT_EQ(heard_[3], "count 1");
  EXPECT_EQ(commands("TOP"), 2);
}

// The cases show which way doubt goes: a message whose age cannot be told is counted, so that an
// invitation is not lost for want of a date.
TEST_F(Pop3WindowTest, WhatTheWindowPresents) {
  struct Case {
    const char* name;
    std::string capa;
    std::vector<std::string> mailbox;
    std::chrono::seconds window;
    std::vector<std::string> heard;
  };
  // In the third case the server has no TOP, so both messages count although they are 40 and 30
  // hours old. In the last one the older message is dated and left out, and the one without a Date
  // header makes the count of 1.
  const Case cases[] = {
      {"an invitation older than the window is not found",
       "+OK\r\nTOP\r\nUIDL\r\n.\r\n",
       {message_aged(40min, kInvitation)},
       15min,
       {"127.0.0.1: no messages from the last 15 min", "count 0"}},
      {"a window of 0 is the whole mailbox",
       "+OK\r\nTOP\r\nUIDL\r\n.\r\n",
       {message_aged(40h, kInvitation), message_aged(30h, "x\r\n")},
       0s,
       {"127.0.0.1: 2 messages", "count 2"}},
      {"without TOP every message counts",
       "+OK\r\nUIDL\r\n.\r\n",
       {message_aged(40h, kInvitation), message_aged(30h, "x\r\n")},
       15min,
       {"127.0.0.1: 2 messages from the last 15 min", "count 2"}},
      {"without a date a message counts",
       "+OK\r\nTOP\r\n.\r\n",
       {message_aged(40h, kInvitation), "Subject: none\r\n\r\nx\r\n"},
       15min,
       {"127.0.0.1: 1 message from the last 15 min", "count 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Pop3Script script;
    script.capa = c.capa;
    script.mailbox = c.mailbox;
    auto server = test::pop3_server(io_, script);
    heard_.clear();
    // The window is set for each case, since it is part of what is tested.
    MailSettings settings = quick_settings();
    settings.recent_window = c.window;
    auto r = make<Pop3Reader>("pop3://" + server->address(), settings);
    r->checkmail();
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(heard_, c.heard);
  }
}

TEST_F(Pop3WindowTest, AnAnnouncedLoginDelayIsWaitedFor) {
  // The delay is in seconds, and the reader learns it from the capabilities during the first
  // check.
  script_.capa = "+OK\r\nUSER\r\nLOGIN-DELAY 2\r\n.\r\n";
  auto r = reader();
  r->checkmail();
  ASSERT_TRUE(heard(2));
  // Taken when the first check is over, so a little after its login; the wait seen from here is
  // therefore somewhat less than the 2 s.
  const auto first = std::chrono::steady_clock::now();
  r->checkmail();
  ASSERT_TRUE(heard(3));
  // Either figure is right, depending on how much of the 2 s has passed when the text is made.
  EXPECT_THAT(heard_[2], ::testing::MatchesRegex("next check of 127\\.0\\.0\\.1 in [12] s"));
  // Two entries from the first check, the notice of the wait, and two from the second check, which
  // is served without another call.
  ASSERT_TRUE(heard(5, 10s));
  EXPECT_EQ(heard_[4], "count 0");
  // The 2 s less a slack for the time between the login and `first`.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 1800ms);
}

TEST_F(Pop3WindowTest, LoginsRefusedAsTooFrequentStretchTheIntervalAndTheCheckIsServedLater) {
  // Two response codes, and one refusal that says it in plain words without a code.
  for (const char* refusal :
       {"-ERR [IN-USE] Mailbox is locked", "-ERR [LOGIN-DELAY] too soon", "-ERR Too many logins"}) {
    SCOPED_TRACE(refusal);
    test::Pop3Script script;
    script.replies["PASS"] = std::string(refusal) + "\r\n";
    auto server = test::pop3_server(io_, script);
    heard_.clear();
    // A new pacer for each refusal: the old one has already stretched the interval for this host,
    // and the expected 1 s would no longer hold.
    pacer_ = std::make_shared<LoginPacer>(60s);
    auto r = make<Pop3Reader>("pop3://" + server->address());
    r->checkmail();
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(heard_[0], "127.0.0.1: the server refused the login: " + std::string(refusal) +
                             "; next checks at most every 1 s");
    script.replies.clear();  // the server lets the next login in
    // The refusal, the notice of the wait, and then the status and count of the same check;
    // checkmail() was called once.
    ASSERT_TRUE(heard(4, 5s)) << "the check is served on the next session allowed";
    // The first entry is compared with itself, as its text was checked above, before the reply was
    // changed.
    EXPECT_THAT(heard_, ElementsAre(heard_[0], "next check of 127.0.0.1 in 1 s",
                                    "127.0.0.1: no messages from the last 15 min", "count 0"));
    EXPECT_EQ(server->connections().size(), 2u);
  }
}

// A waiting control on the real loop, its reader paced by a server that asks for 6 s between
// logins: the cycle goes on at that pace, says so, and finds a fresh invitation within one
// interval and four ticks of its arrival.
TEST(PacedWaiterTest, AWaiterLogsInNoMoreOftenThanTheServerAllowsAndStillFindsTheInvitation) {
  if (!test::in_private_network()) return;  // the waiter connects to port 4900
  asio::io_context io;
  test::Pop3Script script;
  script.capa = "+OK\r\nUSER\r\nTOP\r\nUIDL\r\nLOGIN-DELAY 6\r\n.\r\n";
  auto server = test::pop3_server(io, script);
  // The control's other parts get fakes on a clock that is not moved here, while the mail reader
  // runs on the real loop and in real time.
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  factory.set_mail_settings(quick_settings());
  testing::FakeSite site;
  parlix control(site, factory);
  control.InitProperties();
  std::vector<std::string> heard;
  control.events().on_qlistenstatus([&](const String& s) { heard.push_back(to_utf8(s)); });
  // Server, user and password have to be in place before qlisten() starts the cycle.
  control.set_QPOPMAILSERVER(from_utf8("pop3://" + server->address()));
  control.set_qusername(u"bob");
  control.set_qpassword(u"pw");
  control.qlisten();

  const auto logins = [&] {
    // PASS is sent once for each login, so its count is the number of logins.
    return std::count_if(script.commands.begin(), script.commands.end(),
                         [](const std::string& c) { return c.starts_with("PASS"); });
  };
  const auto start = std::chrono::steady_clock::now();
  test::run_for(io, 14s);
  // Measured, not taken as 14 s, because the loop may run over and the bound below depends on it.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(logins(), 2);
  // One login at the start and one for each full 6 s after it: in 14 s that is 1 + 2 = 3, at about
  // 0, 6 and 12 s.
  EXPECT_LE(logins(), 1 + static_cast<long>(seconds / 6)) << "no faster than every 6 s";
  EXPECT_THAT(heard, Contains(::testing::StartsWith("next check of 127.0.0.1 in ")));

  // Put into the mailbox while the control waits, so a session that is already past its look at
  // the mailbox misses it and the next one has to find it.
  script.mailbox.push_back(message_aged(0s,
                                        "you have received a request to connect from "
                                        "*127.0.0.1*\r\n"));
  const auto arrived = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::run_until(
      io,
      [&] {
        // The list is tested for being empty first, since back() needs an entry.
        return !heard.empty() && heard.back() == "address of person trying to call has been found";
      },
      30s));
  // 6 s + 8.888 s + 3 s is about 17.9 s. The 30 s above are longer on purpose: a late find then
  // fails here, with the time it took.
  EXPECT_LE(std::chrono::steady_clock::now() - arrived, 6s + 4 * 2222ms + 3s)
      << "within one interval and four ticks (and a slack)";
}

}  // namespace
}  // namespace plx
