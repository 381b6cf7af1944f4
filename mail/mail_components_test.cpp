// The SMTP sender and the POP3 reader on the real loop, against scripted servers on loopback
// that behave and misbehave.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/mail_environment.h"
#include "mail/pop3_reader.h"
#include "mail/smtp_sender.h"
#include "platform/text.h"
#include "testing/mail/scripted_mail_server.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

::testing::AssertionResult begins_with(const String& text, const String& prefix) {
  // For texts that end in details the tests do not pin, such as the reason a connection or a TLS
  // handshake failed. On a mismatch both strings are printed as UTF-8.
  if (text.starts_with(prefix)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << '"' << to_utf8(text) << "\" does not begin with \"" << to_utf8(prefix) << '"';
}

// Wraps the settings in a slot of their own, so each sender or reader made from it is independent
// of the others.
std::shared_ptr<const MailEnvironmentSlot> environment_with(const MailSettings& settings) {
  return std::make_shared<const MailEnvironmentSlot>(make_mail_environment(settings));
}

// The time-outs of 5 s are shorter than the 10 s the fixtures wait by default, so a server that
// hangs by mistake shows up as a time-out status rather than as a bare failed wait.
MailSettings quick_settings() {
  MailSettings s;
  s.connect_timeout = 5s;
  s.reply_timeout = 5s;
  s.end_of_data_timeout = 5s;
  // The whole mailbox, as these tests count it; the window of recent mail has tests of its own.
  s.recent_window = 0s;
  return s;
}

// Runs a real sender against a scripted server on the same io_context. A test shapes script_
// before it sends, then runs the loop and compares statuses_ with what the script recorded. io_
// and script_ are declared before server_ because its initializer uses them, and they must outlive
// it.
class SmtpSenderTest : public ::testing::Test {
 protected:
  // Replaces any earlier sender. Tests that change the settings must do so before this call.
  void make_sender(const MailSettings& settings = quick_settings()) {
    sender_ = std::make_unique<SmtpSender>(
        io_, environment_with(settings),
        EnvoltEvents{.statuschange = [this](const String& s) { statuses_.push_back(s); }});
  }
  // Only fills in the sender's properties; the mail goes out with sendmail(). The defaults make a
  // valid mail, so a test names just what it varies.
  void set(const String& server, const String& to = u"bob@example.net",
           const String& from = u"ann@example.org", const String& text = u"hello") {
    sender_->set_fromaddress(from);
    sender_->set_smtpserver(server);
    sender_->set_toaddress(to);
    sender_->set_messagetext(text);
  }
  // `n` is the total in statuses_ since it was last cleared, not the number of new ones.
  bool wait_for_statuses(std::size_t n, std::chrono::milliseconds limit = 10s) {
    return test::run_until(
        io_, [&] { return statuses_.size() >= n; }, limit);
  }
  String smtp_url() const { return from_utf8("smtp://" + server_->address()); }

  asio::io_context io_;
  test::SmtpScript script_;
  std::unique_ptr<test::ScriptedServer> server_ = test::smtp_server(io_, script_);
  std::unique_ptr<SmtpSender> sender_;
  std::vector<String> statuses_;
};

TEST_F(SmtpSenderTest, SendsAndReportsEmailSentOnceWithoutWaitingForTheAnswerToQuit) {
  script_.replies["QUIT"] = "";  // never answered
  make_sender();
  set(smtp_url(), u"bob@example.net", u"ann@example.org", u"one\n.two\ncaf\u00e9");
  sender_->sendmail();
  // The loop has not run since sendmail(), so a status here could only have come from inside the
  // call.
  EXPECT_TRUE(statuses_.empty()) << "raised from inside the call";
  ASSERT_TRUE(wait_for_statuses(1));
  EXPECT_THAT(statuses_, ElementsAre(u"EMAIL SENT"));
  // The client closes after QUIT by itself.
  EXPECT_TRUE(test::run_until(io_, [&] { return server_->connections()[0]->client_closed; }));
  // The body holds a character outside ASCII, which is why BODY=8BITMIME is expected after the
  // sender.
  EXPECT_THAT(script_.commands,
              ElementsAre("EHLO [127.0.0.1]", "MAIL FROM:<ann@example.org> BODY=8BITMIME",
                          "RCPT TO:<bob@example.net>", "DATA", "QUIT"));
  ASSERT_EQ(script_.messages.size(), 1u);
  // The wire form of the text: each LF has become CRLF, the line starting with a dot has a second
  // dot in front, the last line has gained an ending, and the accented letter is two UTF-8 bytes.
  EXPECT_THAT(script_.messages[0], HasSubstr("\r\n\r\none\r\n..two\r\ncaf\xc3\xa9\r\n"));
  EXPECT_THAT(script_.messages[0], HasSubstr("Content-Type: text/plain; charset=utf-8\r\n"));
  // Gives a second status time to show up; the QUIT without an answer must not cause one.
  test::run_for(io_, 100ms);
  EXPECT_EQ(statuses_.size(), 1u);
}

TEST_F(SmtpSenderTest, ASlowAnswerToTheEndOfDataIsWaitedFor) {
  // Well below the end_of_data_timeout of 5 s, so the sender has to keep waiting instead of giving
  // up.
  script_.end_of_data_delay = 1500ms;
  make_sender();
  set(smtp_url());
  sender_->sendmail();
  ASSERT_TRUE(wait_for_statuses(1));
  EXPECT_THAT(statuses_, ElementsAre(u"EMAIL SENT"));
}

// Each case has a server of its own that fails in one way; the same sender then sends through the
// fixture's server. An empty expected status marks the case that the loop drives by hand.
TEST_F(SmtpSenderTest, RefusalsAndFaultsGiveOneClearTextAndTheNextSendWorks) {
  struct Case {
    const char* name;
    std::function<void(test::SmtpScript&)> script;
    std::string status;
  };
  const Case cases[] = {
      {"recipient refused", [](auto& s) { s.replies["RCPT"] = "550 5.1.1 no such user\r\n"; },
       "127.0.0.1: the server refused the recipient: 550 5.1.1 no such user"},
      {"greeting refused", [](auto& s) { s.greeting = "554 5.3.2 not now\r\n"; },
       "127.0.0.1: the server refused the connection: 554 5.3.2 not now"},
      {"garbage", [](auto& s) { s.greeting = "SSH-2.0-OpenSSH\r\n"; },
       "127.0.0.1: the server's answer is not SMTP: \"SSH-2.0-OpenSSH\""},
      {"closed in the middle",
       [](auto& s) {
         // The hyphen after 250 says that more lines follow, so the client keeps waiting for the
         // rest and does not get as far as RCPT.
         s.replies["MAIL"] = "250-first line of a reply\r\n";
         s.replies["RCPT"] = "";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the server that uses it, so it is destroyed after it.
    test::SmtpScript script;
    c.script(script);
    auto server = test::smtp_server(io_, script);
    statuses_.clear();
    make_sender();
    set(from_utf8("smtp://" + server->address()));
    sender_->sendmail();
    // The two commands are EHLO and MAIL. Waiting for both makes sure that the connection is cut
    // during the answer to MAIL and not earlier.
    if (c.status.empty()) {
      // The server drops the connection while the client waits for the end of a reply.
      ASSERT_TRUE(test::run_until(io_, [&] { return script.commands.size() == 2; }));
      server->connections()[0]->close();
      ASSERT_TRUE(wait_for_statuses(1));
      EXPECT_EQ(statuses_[0],
                u"127.0.0.1: the server closed the connection while waiting for the answer to "
                u"MAIL FROM");
    } else {
      ASSERT_TRUE(wait_for_statuses(1));
      EXPECT_EQ(statuses_[0], from_utf8(c.status));
    }
    // The same sender goes on with the next send.
    set(smtp_url());
    sender_->sendmail();
    // Two in all: the failure's status and that of the second send.
    ASSERT_TRUE(wait_for_statuses(2));
    EXPECT_EQ(statuses_[1], u"EMAIL SENT");
  }
}

TEST_F(SmtpSenderTest, ASilentServerTimesOut) {
  script_.silent = true;
  MailSettings settings = quick_settings();
  // Only the reply time-out is shortened, so the text must name 0.3 s and the step it applied to,
  // the greeting.
  settings.reply_timeout = 300ms;
  make_sender(settings);
  set(smtp_url());
  sender_->sendmail();
  ASSERT_TRUE(wait_for_statuses(1));
  EXPECT_EQ(statuses_[0], u"127.0.0.1: time-out after 0.3 s waiting for the greeting");
}

TEST_F(SmtpSenderTest, NothingListening) {
  // Supplies a port that refuses connections. The reason after the colon comes from the system, so
  // only the start of the text is compared.
  test::RefusingPort refusing(io_);
  make_sender();
  set(from_utf8("smtp://127.0.0.1:" + std::to_string(refusing.port())));
  sender_->sendmail();
  ASSERT_TRUE(wait_for_statuses(1));
  EXPECT_TRUE(begins_with(statuses_[0], u"127.0.0.1: could not connect: "));
}

TEST_F(SmtpSenderTest, StarttlsOfferedAndFailing) {
  script_.ehlo = "250-test\r\n250 STARTTLS\r\n";
  // Accepts STARTTLS and then sends plain text where the client expects the server's part of the
  // handshake.
  script_.replies["STARTTLS"] = "220 go ahead\r\nthis is no TLS at all\r\n";
  make_sender();
  set(smtp_url());
  sender_->sendmail();
  ASSERT_TRUE(wait_for_statuses(1));
  EXPECT_TRUE(begins_with(statuses_[0], u"127.0.0.1: TLS failed: "));
  // At least two, because the script also records the bytes of the client's handshake as commands,
  // and their number is not fixed.
  ASSERT_GE(script_.commands.size(), 2u);  // then the start of a TLS handshake
  EXPECT_EQ(script_.commands[0], "EHLO [127.0.0.1]");
  EXPECT_EQ(script_.commands[1], "STARTTLS");
}

TEST_F(SmtpSenderTest, BadInputIsRefusedBeforeAnythingIsSent) {
  struct Case {
    String server, to, from;
    String status;
  };
  make_sender();
  const String server = smtp_url();
  // A line break in an address would end the SMTP command and start another, such as the second
  // RCPT in the first case. The address with a NUL is built with its length, 15 + 1 + 1 = 17,
  // since construction from a plain pointer would stop at the NUL.
  const Case cases[] = {
      {server, u"bob@example.net\r\nRCPT TO:<eve@example.net>", u"ann@example.org",
       u"the recipient address holds a line break or NUL"},
      {server, u"bob@example.net", String(u"ann@example.org\0x", 17),
       u"the sender address holds a line break or NUL"},
      {server, u"<bob@example.net>", u"ann@example.org",
       u"the recipient address is not an e-mail address: \"<bob@example.net>\""},
      {server, u"bob", u"ann@example.org",
       u"the recipient address is not an e-mail address: \"bob\""},
      {server, u"bob@example.net", u"", u"the sender address is not an e-mail address: \"\""},
      {u"", u"bob@example.net", u"ann@example.org", u"the SMTP server is not set"},
      {u"127.0.0.1\n:25", u"bob@example.net", u"ann@example.org",
       u"the SMTP server name holds a line break or NUL"},
  };
  // All sends are asked for before the loop runs. Each status can match its own case only if
  // sendmail() takes the properties as they are at the call.
  for (const Case& c : cases) {
    set(c.server, c.to, c.from);
    sender_->sendmail();
  }
  ASSERT_TRUE(wait_for_statuses(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(statuses_[i], cases[i].status);
  // Holds for every case together: no refused input has led even to a connection.
  EXPECT_TRUE(server_->connections().empty());
}

TEST_F(SmtpSenderTest, SendsThatComeWhileBusyAreSentInOrder) {
  make_sender();
  // The bad address stands third on purpose: its refusal is known without a server, yet it must be
  // reported in its turn and must not stop the send behind it.
  for (const String to :
       {u"one@example.net", u"two@example.net", u"bad address", u"three@example.net"}) {
    set(smtp_url(), to);
    sender_->sendmail();
  }
  ASSERT_TRUE(wait_for_statuses(4));
  EXPECT_THAT(statuses_,
              ElementsAre(u"EMAIL SENT", u"EMAIL SENT",
                          u"the recipient address is not an e-mail address: \"bad address\"",
                          u"EMAIL SENT"));
  // The commands of all sessions are in one list, so the RCPT lines show the order in which the
  // mails went out.
  std::vector<std::string> recipients;
  for (const auto& c : script_.commands) {
    if (c.starts_with("RCPT")) recipients.push_back(c);
  }
  EXPECT_THAT(recipients, ElementsAre("RCPT TO:<one@example.net>", "RCPT TO:<two@example.net>",
                                      "RCPT TO:<three@example.net>"));
}

TEST_F(SmtpSenderTest, NothingIsRaisedAfterDestruction) {
  // Keeps the sender waiting for its last answer long enough to be destroyed there.
  script_.end_of_data_delay = 200ms;
  make_sender();
  set(smtp_url());
  sender_->sendmail();
  // The server has the whole message but has not answered yet, so the send is still open when the
  // sender goes.
  ASSERT_TRUE(test::run_until(io_, [&] { return script_.messages.size() == 1; }));
  sender_.reset();
  // Runs past the 200 ms delay, so the late answer arrives with no sender left.
  test::run_for(io_, 400ms);
  make_sender();
  set(smtp_url());
  sender_->sendmail();
  sender_.reset();  // before the send has even started
  test::run_for(io_, 200ms);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(SmtpSenderTest, AStatusHandlerMayDestroyTheSenderOrSendAgain) {
  int sends = 0;
  // Built here instead of with make_sender(), because the handler itself has to reach the sender.
  sender_ = std::make_unique<SmtpSender>(io_, environment_with(quick_settings()),
                                         EnvoltEvents{.statuschange = [&](const String& s) {
                                           statuses_.push_back(s);
                                           // The first status queues a third send from inside the
                                           // handler, behind the second one. The second status
                                           // destroys the sender while its own callback is
                                           // running, so the third send must be dropped.
                                           if (++sends == 1) {
                                             sender_->sendmail();
                                           } else {
                                             sender_.reset();
                                           }
                                         }});
  set(smtp_url());
  sender_->sendmail();
  sender_->sendmail();
  ASSERT_TRUE(test::run_until(io_, [&] { return !sender_; }));
  // Time in which the dropped third send would report if it were still alive.
  test::run_for(io_, 300ms);
  EXPECT_THAT(statuses_, ElementsAre(u"EMAIL SENT", u"EMAIL SENT"));
}

// POP3

const std::string kOldest =
    "Subject: old\r\n\r\nyou have received a request to connect from *10.0.0.1*\r\n";
// The line that starts with a dot is sent with a second dot in POP3; the reader must take it off
// again.
const std::string kMiddle = "Subject: mid\r\n\r\n.dot line\r\n";
// Ends in a byte that is not valid UTF-8, which must reach the handler as U+FFFD, while the two
// bytes before the space become one accented letter.
const std::string kNewest = "Subject: new\r\n\r\ncaf\xc3\xa9 \xff\r\n";

// Runs a real reader against a scripted POP3 server. The three kinds of event go into the one list
// heard_, each with a prefix, so that tests can check their order across kinds as well as their
// content.
class Pop3ReaderTest : public ::testing::Test {
 protected:
  // Oldest first, as a POP3 server numbers them. The reader counts from the newest, so its message
  // 1 is the server's message 3.
  void SetUp() override { script_.mailbox = {kOldest, kMiddle, kNewest}; }
  // Every reader gets a new pacer, so refusals met by an earlier reader do not delay this one.
  void make_reader(const MailSettings& settings = quick_settings()) {
    reader_ = std::make_unique<Pop3Reader>(
        io_, environment_with(settings), std::make_shared<LoginPacer>(settings.login_interval),
        PouchlyEvents{
            .nummailretrieved =
                [this](std::int16_t n) {
                  heard_.push_back(u"count " + from_utf8(std::to_string(n)));
                },
            .messageretrieved = [this](const String& m) { heard_.push_back(u"message " + m); },
            .statuschange = [this](const String& s) { heard_.push_back(u"status " + s); }});
    reader_->set_popserver(from_utf8("pop3://" + server_->address()));
    reader_->set_password(u"pw");
    reader_->set_username(u"bob");
  }
  // `n` counts events of all kinds since heard_ was last cleared; a check that succeeds gives two,
  // a status and a count.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    return test::run_until(
        io_, [&] { return heard_.size() >= n; }, limit);
  }

  asio::io_context io_;
  test::Pop3Script script_;
  std::unique_ptr<test::ScriptedServer> server_ = test::pop3_server(io_, script_);
  std::unique_ptr<Pop3Reader> reader_;
  std::vector<String> heard_;
};

// With three messages, number n is fetched as RETR 3 - n + 1, so 1, 3, 2 become RETR 3, 1, 2. The
// events keep the order of the requests, and one login serves them all.
TEST_F(Pop3ReaderTest, CountsAndHandsOutMessagesNewestFirstInTheOrderAskedFor) {
  make_reader();
  reader_->checkmail();
  reader_->getmessage(1);
  reader_->getmessage(3);
  reader_->getmessage(2);
  EXPECT_TRUE(heard_.empty()) << "raised from inside a call";
  // Five events: the status and count of the check, and three messages.
  ASSERT_TRUE(wait_for(5));
  EXPECT_THAT(heard_,
              ElementsAre(u"status 127.0.0.1: 3 messages", u"count 3",
                          u"message Subject: new\r\n\r\ncaf\u00e9 \ufffd\r\n",
                          from_utf8("message " + kOldest), from_utf8("message " + kMiddle)));
  EXPECT_THAT(script_.commands,
              ElementsAre("CAPA", "USER bob", "PASS pw", "STAT", "RETR 3", "RETR 1", "RETR 2"));
  EXPECT_EQ(server_->connections().size(), 1u);
}

TEST_F(Pop3ReaderTest, AnEmptyMailboxAndNewMailBetweenTwoChecks) {
  script_.mailbox.clear();
  make_reader();
  reader_->checkmail();
  ASSERT_TRUE(wait_for(2));
  // A POP3 session shows the mailbox as it was at login, so mail that comes later needs another
  // session to be counted.
  script_.mailbox.push_back(kNewest);
  reader_->checkmail();
  ASSERT_TRUE(wait_for(4));
  EXPECT_THAT(heard_, ElementsAre(u"status 127.0.0.1: no messages", u"count 0",
                                  u"status 127.0.0.1: 1 message", u"count 1"));
  // The second check ended the first session and opened a fresh one.
  EXPECT_EQ(server_->connections().size(), 2u);
  EXPECT_THAT(script_.commands, ElementsAre("CAPA", "USER bob", "PASS pw", "STAT", "QUIT", "CAPA",
                                            "USER bob", "PASS pw", "STAT"));
}

TEST_F(Pop3ReaderTest, AQuietSessionEndsAndTheNextRequestOpensAnother) {
  MailSettings settings = quick_settings();
  // Short enough that the session ends during the test: the reader must say QUIT and close by
  // itself.
  settings.pop3_quiet_spell = 200ms;
  make_reader(settings);
  reader_->checkmail();
  ASSERT_TRUE(wait_for(2));
  ASSERT_TRUE(test::run_until(io_, [&] { return server_->connections()[0]->client_closed; }));
  EXPECT_EQ(script_.commands.back(), "QUIT");
  // Asked without a new check, so the reader has to log in again and learn the mailbox's size
  // before it can turn 3 into the oldest message.
  reader_->getmessage(3);
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(heard_[2], from_utf8("message " + kOldest));
  EXPECT_EQ(server_->connections().size(), 2u);
}

// Each case pairs a misbehaving server with the request that meets the fault. The reader must
// report it once and then serve a normal check on the fixture's server.
TEST_F(Pop3ReaderTest, FailuresGiveOneTextAndTheReaderGoesOn) {
  struct Case {
    const char* name;
    std::function<void(test::Pop3Script&)> script;
    std::function<void(Pop3Reader&)> ask;
    std::string status;
  };
  const Case cases[] = {
      {"wrong password", [](auto& s) { s.password = "other"; }, [](auto& r) { r.checkmail(); },
       "127.0.0.1: the server refused the login: -ERR [AUTH] Authentication failed."},
      {"greeting refused", [](auto& s) { s.greeting = "-ERR shutting down\r\n"; },
       [](auto& r) { r.checkmail(); },
       "127.0.0.1: the server refused the connection: -ERR shutting down"},
      {"garbage", [](auto& s) { s.greeting = "220 smtp.example ESMTP\r\n"; },
       [](auto& r) { r.checkmail(); },
       "127.0.0.1: the server's answer is not POP3: \"220 smtp.example ESMTP\""},
      {"an endless line", [](auto& s) { s.flood_greeting = true; }, [](auto& r) { r.checkmail(); },
       "127.0.0.1: a line of the server's answer is longer than 4096 bytes"},
      {"closed in the middle of RETR", [](auto& s) { s.cut_retr_after = 40; },
       [](auto& r) { r.getmessage(1); },
       "127.0.0.1: the server closed the connection while waiting for message 1"},
      {"STLS offered and failing",
       [](auto& s) {
         // Offers STLS, accepts it and then answers the handshake with plain text.
         s.capa = "+OK\r\nSTLS\r\n.\r\n";
         s.replies["STLS"] = "+OK begin\r\nnot TLS\r\n";
       },
       [](auto& r) { r.checkmail(); }, "127.0.0.1: TLS failed: "},
      {"no such message", [](auto&) {}, [](auto& r) { r.getmessage(4); },
       "127.0.0.1: there is no message 4; the mailbox holds 3 messages"},
      {"RETR refused", [](auto& s) { s.replies["RETR"] = "-ERR message is locked\r\n"; },
       [](auto& r) { r.getmessage(1); },
       "127.0.0.1: the server refused message 1: -ERR message is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Pop3Script script;
    script.mailbox = {kOldest, kMiddle, kNewest};
    c.script(script);
    auto server = test::pop3_server(io_, script);
    heard_.clear();
    make_reader();
    // Replaces the fixture's address, which make_reader() has set, with that of this case's
    // server.
    reader_->set_popserver(from_utf8("pop3://" + server->address()));
    c.ask(*reader_);
    ASSERT_TRUE(wait_for(1));
    // Compares the start only, since the TLS case ends in a reason that is not pinned.
    EXPECT_TRUE(begins_with(heard_[0], from_utf8("status " + c.status)));
    // The same reader serves the next check, on a server that behaves.
    reader_->set_popserver(from_utf8("pop3://" + server_->address()));
    reader_->checkmail();
    ASSERT_TRUE(wait_for(3));
    // heard_[0] is compared with itself here, as its text was checked above. What this adds is
    // that exactly one event came from the failure before the two of the good check.
    EXPECT_THAT(heard_, ElementsAre(heard_[0], u"status 127.0.0.1: 3 messages", u"count 3"));
  }
}

TEST_F(Pop3ReaderTest, AMailboxOfMoreThan32767IsCountedAs32767AndNumberedFromItsNewest) {
  // More messages than the count event can carry: it passes a std::int16_t, whose largest value is
  // 32767.
  script_.replies["STAT"] = "+OK 40000 4000000\r\n";
  script_.replies["RETR"] = "+OK\r\nSubject: newest\r\n.\r\n";
  make_reader();
  reader_->checkmail();
  reader_->getmessage(1);
  ASSERT_TRUE(wait_for(3));
  EXPECT_THAT(heard_,
              ElementsAre(u"status 127.0.0.1: 40000 messages; the newest 32767 are numbered",
                          u"count 32767", u"message Subject: newest\r\n"));
  // Numbering starts from the real size and not from the capped count: message 1 is 40000 - 1 + 1.
  EXPECT_EQ(script_.commands.back(), "RETR 40000");
}

TEST_F(Pop3ReaderTest, ASilentServerTimesOut) {
  // The server accepts the connection but sends no greeting.
  script_.greeting = "";
  MailSettings settings = quick_settings();
  settings.reply_timeout = 250ms;
  make_reader(settings);
  reader_->checkmail();
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(heard_[0], u"status 127.0.0.1: time-out after 0.25 s waiting for the greeting");
}

TEST_F(Pop3ReaderTest, BadSettingsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    String server, username, password, status;
  };
  make_reader();
  const String server = from_utf8("pop3://" + server_->address());
  // A line break in the user name or password would end its command and make the rest, here DELE
  // 1, a command of its own.
  const Case cases[] = {
      {server, u"bob\r\nDELE 1", u"pw", u"the user name holds a line break or NUL"},
      {server, u"bob", u"pw\nDELE 1", u"the password holds a line break or NUL"},
      {server, u"", u"pw", u"the user name is not set"},
      {u"", u"bob", u"pw", u"the POP3 server is not set"},
      {u"pop3://[::1", u"bob", u"pw", u"the POP3 server name is not valid: \"pop3://[::1\""},
  };
  // The five checks are queued before the loop runs, so each must be judged by the settings in
  // force when it was asked for.
  for (const Case& c : cases) {
    reader_->set_popserver(c.server);
    reader_->set_username(c.username);
    reader_->set_password(c.password);
    reader_->checkmail();
  }
  ASSERT_TRUE(wait_for(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(heard_[i], u"status " + cases[i].status);
  EXPECT_TRUE(server_->connections().empty());
}

TEST_F(Pop3ReaderTest, NothingIsRaisedAfterDestructionAndAHandlerMayDestroyTheReader) {
  make_reader();
  reader_->checkmail();
  reader_->getmessage(1);
  // Two commands mean that the login is under way but not finished, so both requests are still
  // open when the reader is destroyed.
  ASSERT_TRUE(test::run_until(io_, [&] { return script_.commands.size() == 2; }));
  reader_.reset();
  test::run_for(io_, 200ms);
  EXPECT_TRUE(heard_.empty());

  // The status is raised before the count, so it is still heard. The count's handler then destroys
  // the reader from inside its own callback, and the message asked for must not arrive.
  reader_ = std::make_unique<Pop3Reader>(
      io_, environment_with(quick_settings()), std::make_shared<LoginPacer>(0s),
      PouchlyEvents{.nummailretrieved = [this](std::int16_t) { reader_.reset(); },
                    .messageretrieved = [this](const String&) { heard_.push_back(u"message"); },
                    .statuschange = [this](const String& s) { heard_.push_back(s); }});
  reader_->set_popserver(from_utf8("pop3://" + server_->address()));
  reader_->set_username(u"bob");
  reader_->set_password(u"pw");
  reader_->checkmail();
  reader_->getmessage(1);
  ASSERT_TRUE(test::run_until(io_, [&] { return !reader_; }));
  test::run_for(io_, 200ms);
  EXPECT_THAT(heard_, ElementsAre(u"127.0.0.1: 3 messages"));
}

}  // namespace
}  // namespace plx
