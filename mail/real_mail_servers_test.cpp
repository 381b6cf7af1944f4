// The sender and the readers against real servers: Dovecot for POP3 (a plain port with STLS,
// and POP3S) and IMAP (STARTTLS, and IMAPS), and Postfix for SMTP (STARTTLS, AUTH through
// Dovecot), each private to the test on free ports of 127.0.0.1.
#include "testing/mail/real_mail_servers.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/imap_reader.h"
#include "mail/mail_date.h"
#include "mail/mail_environment.h"
#include "mail/mail_text.h"
#include "mail/pop3_reader.h"
#include "mail/smtp_sender.h"
#include "platform/text.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Servers = test::RealMailServers;

::testing::AssertionResult begins_with(const String& text, const std::string& prefix) {
  if (to_utf8(text).starts_with(prefix)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << '"' << to_utf8(text) << "\" does not begin with \"" << prefix << '"';
}

// Gives each test its own servers and an io_context that moves only inside run_until and run_for.
// Handlers append to heard_, messages_ and sent_ in the order the events are raised, so a test
// waits for a number of entries and then compares them. The handlers capture the fixture; the
// readers and senders are locals of the tests and are gone before it.
class RealMailServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    servers_ = Servers::start(why);
    // The skip returns from here with servers_ and environment_ still null. The test body does not
    // run after a skip in SetUp, so the tests use both without checking.
    if (!servers_) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why;
    MailSettings settings;
    // Lets the TLS sessions verify the certificates of these private servers.
    settings.ca_file = servers_->ca_file();
    settings.connect_timeout = 10s;
    settings.reply_timeout = 10s;
    settings.end_of_data_timeout = 20s;
    // The whole mailbox, as these tests count it.
    settings.recent_window = 0s;
    environment_ = std::make_shared<MailEnvironmentSlot>(make_mail_environment(settings));
  }

  void use_smtp_login(const std::string& user, const std::string& password) {
    // Starts from the settings in force, so the CA file and timeouts stay. The new environment
    // goes into the same slot, where a sender made from environment_ finds it.
    MailSettings settings = (*environment_)->settings;
    settings.smtp_username = user;
    settings.smtp_password = password;
    *environment_ = make_mail_environment(settings);
  }

  // Status texts and counts share heard_: a check that succeeds adds two entries, the status text
  // and then "count n", while one that fails adds only its status text. The tests wait by these
  // numbers.
  std::unique_ptr<Pop3Reader> reader(const std::string& server, const std::string& user,
                                     const std::string& password = Servers::kPassword) {
    auto r = std::make_unique<Pop3Reader>(
        io_, environment_, pacer_,
        PouchlyEvents{
            .nummailretrieved =
                [this](std::int16_t n) { heard_.push_back("count " + std::to_string(n)); },
            .messageretrieved = [this](const String& m) { messages_.push_back(to_utf8(m)); },
            .statuschange = [this](const String& s) { heard_.push_back(to_utf8(s)); }});
    r->set_popserver(from_utf8(server));
    r->set_password(from_utf8(password));
    r->set_username(from_utf8(user));
    return r;
  }

  // Like reader(), for either protocol and with a window of its own. The changed settings go into
  // a separate slot, so the window does not leak into environment_, and a later use_smtp_login
  // does not reach this reader.
  template <typename Reader>
  std::unique_ptr<Reader> reader_of(const std::string& server, const std::string& user,
                                    std::chrono::seconds window) {
    MailSettings settings = (*environment_)->settings;
    settings.recent_window = window;
    auto r = std::make_unique<Reader>(
        io_, std::make_shared<MailEnvironmentSlot>(make_mail_environment(settings)), pacer_,
        PouchlyEvents{
            .nummailretrieved =
                [this](std::int16_t n) { heard_.push_back("count " + std::to_string(n)); },
            .messageretrieved = [this](const String& m) { messages_.push_back(to_utf8(m)); },
            .statuschange = [this](const String& s) { heard_.push_back(to_utf8(s)); }});
    r->set_popserver(from_utf8(server));
    r->set_password(from_utf8(Servers::kPassword));
    r->set_username(from_utf8(user));
    return r;
  }
  std::string imap() const { return "imap://127.0.0.1:" + std::to_string(servers_->imap_port()); }
  std::string imaps() const {
    return "imaps://127.0.0.1:" + std::to_string(servers_->imaps_port());
  }
  // No scheme: a bare host and port makes the POP3 reader start with TLS at once, as this port
  // expects.
  std::string pop3s() const { return "127.0.0.1:" + std::to_string(servers_->pop3s_port()); }

  std::unique_ptr<SmtpSender> sender() {
    return std::make_unique<SmtpSender>(
        io_, environment_,
        EnvoltEvents{.statuschange = [this](const String& s) { sent_.push_back(to_utf8(s)); }});
  }

  void send(SmtpSender& s, const std::string& to, const std::string& text) {
    s.set_fromaddress(u"bob@parlix.test");
    s.set_smtpserver(from_utf8("smtp://127.0.0.1:" + std::to_string(servers_->smtp_port())));
    s.set_toaddress(from_utf8(to));
    s.set_messagetext(from_utf8(text));
    s.sendmail();
  }

  // Checks until the mailbox holds `count` messages (Postfix delivers on its own time).
  bool check_until(Pop3Reader& r, int count) {
    // Waits up to 40 times 250 ms, 10 s in all, besides the time the checks take.
    for (int attempt = 0; attempt < 40; ++attempt) {
      heard_.clear();
      r.checkmail();
      // A failed check raises one entry only, so this wait runs out and the helper gives up
      // instead of trying again.
      if (!test::run_until(io_, [&] { return heard_.size() >= 2; })) return false;
      if (heard_[1] == "count " + std::to_string(count)) return true;
      test::run_for(io_, 250ms);
    }
    return false;
  }

  asio::io_context io_;
  std::unique_ptr<Servers> servers_;
  std::shared_ptr<MailEnvironmentSlot> environment_;
  // An interval of 0 lets a test log in many times in a row without being held back. The readers
  // of one test share this pacer.
  std::shared_ptr<LoginPacer> pacer_ = std::make_shared<LoginPacer>(0s);
  std::vector<std::string> heard_;
  std::vector<std::string> messages_;
  std::vector<std::string> sent_;
};

TEST_F(RealMailServersTest, DovecotOverStlsAndPop3sCountsAndHandsOutNewestFirst) {
  const std::string plain = "pop3://127.0.0.1:" + std::to_string(servers_->pop3_port());
  const std::string implicit = "127.0.0.1:" + std::to_string(servers_->pop3s_port());
  // Both rounds use the same mailbox, so the second may begin with the messages of the first; the
  // counts are therefore measured from `before`.
  for (const std::string& server : {plain, implicit}) {
    SCOPED_TRACE(server);
    heard_.clear();
    messages_.clear();
    auto r = reader(server, Servers::kBob);
    r->checkmail();
    ASSERT_TRUE(test::run_until(io_, [&] { return heard_.size() >= 2; }));
    // Skips the six characters of "count ": "count 2" gives 2.
    const int before = std::stoi(heard_[1].substr(6));
    servers_->deliver("bob", "Subject: first\r\n\r\n.a dot line\r\n");
    servers_->deliver("bob", "Subject: second\r\n\r\ncaf\xc3\xa9\r\n");
    heard_.clear();
    // All three requests are queued before the loop runs and served in this order, so the two
    // messages are those that this check counted.
    r->checkmail();
    r->getmessage(1);
    r->getmessage(2);
    ASSERT_TRUE(test::run_until(io_, [&] { return messages_.size() == 2; }));
    // Exactly two entries, both from the check: handing out a message raises no status text.
    EXPECT_THAT(heard_, ElementsAre("127.0.0.1: " + std::to_string(before + 2) + " messages",
                                    "count " + std::to_string(before + 2)));
    EXPECT_THAT(messages_[0], HasSubstr("Subject: second\r\n\r\ncaf\xc3\xa9\r\n"));
    // On the wire POP3 doubles a dot that begins a line; the single dot here shows that the reader
    // took the extra one off.
    EXPECT_THAT(messages_[1], HasSubstr("Subject: first\r\n\r\n.a dot line\r\n"));
  }
}

TEST_F(RealMailServersTest, DovecotRefusesAWrongPasswordAndTheReaderGoesOn) {
  auto r =
      reader("pop3s://127.0.0.1:" + std::to_string(servers_->pop3s_port()), Servers::kBob, "wrong");
  r->checkmail();
  // The refused login gives its status text and no count.
  ASSERT_TRUE(test::run_until(io_, [&] { return heard_.size() == 1; }));
  EXPECT_EQ(heard_[0],
            "127.0.0.1: the server refused the login: -ERR [AUTH] Authentication failed.");
  // The same reader goes on. A request copies the password when checkmail is called, so it must be
  // set before the next call.
  r->set_password(from_utf8(Servers::kPassword));
  r->checkmail();
  // One entry from the failure and two from the check that succeeds; the count is the last.
  ASSERT_TRUE(test::run_until(io_, [&] { return heard_.size() == 3; }));
  EXPECT_EQ(heard_[2], "count 0");
}

TEST_F(RealMailServersTest, PostfixTakesTheMessageOverStarttlsWithALoginAndDovecotHandsItOut) {
  use_smtp_login(Servers::kBob, Servers::kPassword);
  auto s = sender();
  // A line with a lone dot would end the message in SMTP and the reply in POP3 unless it is
  // escaped, so this text tests both directions. It also has bare line feeds and no line end after
  // "end".
  const std::string text = "you have received a request to connect from *127.0.0.1*\n.\nend";
  send(*s, Servers::kAnn, text);
  ASSERT_TRUE(test::run_until(
      io_, [&] { return !sent_.empty(); }, 30s));
  EXPECT_THAT(sent_, ElementsAre("EMAIL SENT"));

  auto r = reader("pop3://127.0.0.1:" + std::to_string(servers_->pop3_port()), Servers::kAnn);
  // "EMAIL SENT" means that Postfix accepted the message, not that it is in the mailbox yet, hence
  // the repeated checks.
  ASSERT_TRUE(check_until(*r, 1));
  r->getmessage(1);
  ASSERT_TRUE(test::run_until(io_, [&] { return messages_.size() == 1; }));
  // The line feeds have become CRLF, the lone dot has survived, and the last line has gained its
  // line end.
  EXPECT_THAT(messages_[0], HasSubstr("\r\n\r\nyou have received a request to connect from "
                                      "*127.0.0.1*\r\n.\r\nend\r\n"));
  // The text that was sent had no headers: the sender made this one from its fromaddress property.
  EXPECT_THAT(messages_[0], HasSubstr("From: bob@parlix.test\r\n"));
  EXPECT_THAT(messages_[0], HasSubstr("Content-Type: text/plain; charset=utf-8\r\n"));
}

TEST_F(RealMailServersTest, PostfixRefusalsAreQuoted) {
  struct Case {
    const char* name;
    std::string password;
    std::string to;
    std::string status;
  };
  // The first two log in properly and fail at the recipient. The third names a valid recipient, so
  // only the login can be what is refused.
  const Case cases[] = {
      {"unknown user", Servers::kPassword, "nobody@parlix.test",
       "127.0.0.1: the server refused the recipient: 550 5.1.1 <nobody@parlix.test>: Recipient "
       "address rejected: User unknown in virtual mailbox table"},
      {"relaying", Servers::kPassword, "eve@elsewhere.example",
       "127.0.0.1: the server refused the recipient: 554 5.7.1 <eve@elsewhere.example>: Relay "
       "access denied"},
      {"wrong password", "wrong", Servers::kAnn,
       "127.0.0.1: the server refused the login: 535 5.7.8 Error: authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before sender() and for each case, because the slot keeps the password of the case before.
    use_smtp_login(Servers::kBob, c.password);
    sent_.clear();
    auto s = sender();
    send(*s, c.to, "hello");
    ASSERT_TRUE(test::run_until(
        io_, [&] { return !sent_.empty(); }, 30s));
    // Only the beginning is compared, so a reply that goes on after the expected words still
    // passes.
    EXPECT_TRUE(begins_with(from_utf8(sent_[0]), c.status));
  }
}

TEST_F(RealMailServersTest, DovecotOverImapCountsAndHandsOutNewestFirstWhatPop3Gives) {
  servers_->deliver("bob", "Subject: first\r\n\r\n.a dot line\r\n");
  // Stored with bare line feeds, to see that both protocols hand it out with CRLF.
  servers_->deliver("bob", "Subject: second\nX: bare line ends\n\ncaf\xc3\xa9\n");
  auto over_pop3 = reader_of<Pop3Reader>(pop3s(), Servers::kBob, 0s);
  over_pop3->checkmail();
  over_pop3->getmessage(1);
  over_pop3->getmessage(2);
  ASSERT_TRUE(test::run_until(io_, [&] { return messages_.size() == 2; }));
  // What POP3 gives is the reference for both IMAP rounds. The mailbox must not change in between,
  // so nothing is delivered after this point.
  const std::vector<std::string> expected = messages_;
  for (const std::string& server : {imap(), imaps()}) {
    SCOPED_TRACE(server);
    heard_.clear();
    messages_.clear();
    auto r = reader_of<ImapReader>(server, Servers::kBob, 0s);
    r->checkmail();
    r->getmessage(1);
    r->getmessage(2);
    ASSERT_TRUE(test::run_until(io_, [&] { return messages_.size() == 2; }));
    // The count is still 2 in each round, so reading the messages earlier did not remove them.
    EXPECT_THAT(heard_, ElementsAre("127.0.0.1: 2 messages", "count 2"));
    EXPECT_EQ(messages_, expected) << "byte for byte what the POP3 reader gives";
    EXPECT_THAT(messages_[0], HasSubstr("Subject: second\r\n"));
  }
  for (const std::string& name : servers_->mailbox_files("bob")) {
    // In a Maildir the letters after ":2," are the flags: a name ending in ":2,S" is a message
    // marked as seen and would fail here, while ":2," alone passes. Fetching must not mark mail as
    // read.
    EXPECT_THAT(name, ::testing::Not(::testing::MatchesRegex(".*:2,.*[A-Za-z].*")))
        << "no flag was ever set";
  }
}

TEST_F(RealMailServersTest, DovecotOverImapTellsOfNewMailThroughIdleWithoutANewLogin) {
  auto r = reader_of<ImapReader>(imap(), Servers::kAnn, 15min);
  r->checkmail();
  ASSERT_TRUE(test::run_until(io_, [&] { return heard_.size() >= 2; }));
  // The mailbox starts empty, so a later "count 1" can only come from the delivery below.
  EXPECT_EQ(heard_[1], "count 0");
  test::run_for(io_, 300ms);  // IDLE stands
  servers_->deliver("ann",
                    "Subject: call\r\n\r\nyou have received a request to connect from "
                    "*10.0.0.9*\r\n");
  bool counted = false;
  // News of the message reaches the reader through the open session at a time the test cannot
  // know, so it checks again every 100 ms, up to 40 times.
  for (int attempt = 0; attempt < 40 && !counted; ++attempt) {
    test::run_for(io_, 100ms);
    heard_.clear();
    r->checkmail();
    ASSERT_TRUE(test::run_until(io_, [&] { return heard_.size() >= 2; }));
    // An early check may still say "count 0"; that is no failure until the tries run out.
    counted = heard_[1] == "count 1";
  }
  ASSERT_TRUE(counted);
  r->getmessage(1);
  ASSERT_TRUE(test::run_until(io_, [&] { return messages_.size() == 1; }));
  EXPECT_THAT(messages_[0], HasSubstr("*10.0.0.9*"));
  // However many checks the loop above needed, they were all served by the session of the first
  // one.
  EXPECT_EQ(servers_->logins("imap"), 1);
}

TEST_F(RealMailServersTest, AThousandOldMessagesAndOneFreshInvitationOverPop3AndImap) {
  servers_->deliver_old("ann", 1000, std::chrono::hours(24 * 30));
  // The Date header matters for POP3, which has no arrival time to offer: a new reader remembers
  // no ids, so only this date can place the message inside the window. The other thousand are 30
  // days old.
  servers_->deliver("ann", "Date: " + rfc5322_date(std::chrono::system_clock::now()) +
                               "\r\nSubject: call\r\n\r\nyou have received a request to "
                               "connect from *10.0.0.9*\r\n");
  auto over_pop3 = reader_of<Pop3Reader>(pop3s(), Servers::kAnn, 15min);
  auto over_imap = reader_of<ImapReader>(imaps(), Servers::kAnn, 15min);
  // The casts give the braced list one element type, which the loop needs, and let both protocols
  // pass through the same checks.
  for (Pouchly* r :
       {static_cast<Pouchly*>(over_pop3.get()), static_cast<Pouchly*>(over_imap.get())}) {
    heard_.clear();
    messages_.clear();
    r->checkmail();
    // Numbers count within the window from the newest, so 1 is the fresh invitation although the
    // mailbox holds 1001 messages.
    r->getmessage(1);
    ASSERT_TRUE(test::run_until(
        io_, [&] { return messages_.size() == 1; }, 30s));
    // Exactly one status text and one count: the old messages are neither counted nor mentioned.
    EXPECT_THAT(heard_, ElementsAre("127.0.0.1: 1 message from the last 15 min", "count 1"));
    EXPECT_THAT(messages_[0], HasSubstr("*10.0.0.9*"));
  }
  // With a window of 0 the whole mailbox counts again.
  heard_.clear();
  // A new reader is needed, since the window belongs to the environment that reader_of builds for
  // each one.
  auto whole = reader_of<ImapReader>(imap(), Servers::kAnn, 0s);
  whole->checkmail();
  ASSERT_TRUE(test::run_until(
      io_, [&] { return heard_.size() >= 2; }, 30s));
  EXPECT_EQ(heard_[1], "count 1001");
}

}  // namespace
}  // namespace plx
