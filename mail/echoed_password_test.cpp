// A server that echoes the password in an answer the dialogue does not expect, or in one that
// refuses: the password never reaches a status text, also when the text is cut to length or
// the password holds a character that a status text shows otherwise.
#include <gtest/gtest.h>

#include <string>

#include "mail/imap_dialogue.h"
#include "mail/pop3_dialogue.h"
#include "mail/smtp_dialogue.h"

namespace plx {
namespace {

constexpr char kPassword[] = "pw-Secret9";

struct Case {
  const char* name;
  std::string answer;
};

// A line that would be cut in the middle of the password at 200 bytes.
const std::string kLongPrefix(190, 'x');

TEST(EchoedPasswordTest, AnSmtpServerEchoingThePasswordNeverShowsIt) {
  const Case cases[] = {
      {"an answer that is not SMTP", std::string("bad ") + kPassword + "\r\n"},
      {"a refusal", std::string("535 5.7.8 bad ") + kPassword + "\r\n"},
      {"a refusal cut at the limit", "535 " + kLongPrefix + kPassword + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpDialogue::Setup setup;
    setup.client_name = "[127.0.0.1]";
    setup.loopback = true;
    setup.login = SmtpLogin{"alice", kPassword};
    setup.message = {"alice@a.test", "bob@b.test", "hi", "Sun, 20 Dec 2026 23:19:06 +0000",
                     "<1@a.test>"};
    SmtpDialogue dialogue(setup);
    dialogue.received("220 x\r\n");
    dialogue.received("250-x\r\n250 AUTH PLAIN\r\n");
    dialogue.received(c.answer);
    ASSERT_EQ(dialogue.outcome(), SmtpDialogue::Outcome::Failed);
    EXPECT_EQ(dialogue.failure().find("pw-Se"), std::string::npos) << dialogue.failure();
  }
}

TEST(EchoedPasswordTest, APop3ServerEchoingThePasswordNeverShowsIt) {
  const Case cases[] = {
      {"an answer that is not POP3", std::string("-ERAUTH] bad ") + kPassword + "\r\n"},
      {"a refused login", std::string("-ERR [AUTH] bad ") + kPassword + "\r\n"},
      {"a refused login cut at the limit", "-ERR " + kLongPrefix + kPassword + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3Dialogue dialogue({.loopback = true,
                           .username = "bob",
                           .password = kPassword,
                           .max_message_bytes = 1000,
                           .reply_timeout = std::chrono::seconds(60),
                           .reply_limits = {}});
    dialogue.received("+OK\r\n-ERR no CAPA\r\n+OK\r\n");
    dialogue.received(c.answer);
    ASSERT_TRUE(dialogue.failed());
    EXPECT_EQ(dialogue.failure().find("pw-Se"), std::string::npos) << dialogue.failure();
  }
}

constexpr char kImapGreeting[] = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n";

ImapDialogue::Setup imap_setup(std::string password) {
  return {.tls = false,
          .loopback = true,
          .username = "bob",
          .password = std::move(password),
          .max_message_bytes = 1000,
          .reply_timeout = std::chrono::seconds(60),
          .reply_limits = {}};
}

TEST(EchoedPasswordTest, AnImapServerEchoingThePasswordNeverShowsIt) {
  struct ImapCase {
    const char* name;
    std::string password;
    std::string answer;
  };
  const std::string with_control =
      "pw-Se\x01"
      "cret9";
  const ImapCase cases[] = {
      {"an answer that is not IMAP", kPassword, std::string("bad ") + kPassword + "\r\n"},
      {"a refused login", kPassword, std::string("p1 NO bad ") + kPassword + "\r\n"},
      {"a refused login cut at the limit", kPassword, "p1 NO " + kLongPrefix + kPassword + "\r\n"},
      {"a password with a control character", with_control, "p1 NO bad " + with_control + "\r\n"},
      {"the end of the session", kPassword, std::string("* BYE bad ") + kPassword + "\r\n"},
  };
  for (const ImapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImapDialogue dialogue(imap_setup(c.password));
    dialogue.received(kImapGreeting);
    dialogue.received(c.answer);
    ASSERT_TRUE(dialogue.failed());
    EXPECT_EQ(dialogue.failure().find("pw-Se"), std::string::npos) << dialogue.failure();
    EXPECT_EQ(dialogue.refusal().find("pw-Se"), std::string::npos) << dialogue.refusal();
  }
}

TEST(EchoedPasswordTest, AnImapServerRefusingAMessageNeverShowsThePassword) {
  ImapDialogue dialogue(imap_setup(kPassword));
  dialogue.received(kImapGreeting);
  dialogue.received("p1 OK [CAPABILITY IMAP4rev1] in\r\n* 1 EXISTS\r\np2 OK [READ-ONLY] done\r\n");
  ASSERT_TRUE(dialogue.ready());
  (void)dialogue.take_events();
  dialogue.fetch_message(42);
  dialogue.received("p3 NO " + kLongPrefix + kPassword + "\r\n");
  const auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text.find("pw-Se"), std::string::npos) << events[0].text;
}

TEST(EchoedPasswordTest, ARefusedMessageNeverShowsThePassword) {
  Pop3Dialogue dialogue({.loopback = true,
                         .username = "bob",
                         .password = kPassword,
                         .max_message_bytes = 1000,
                         .reply_timeout = std::chrono::seconds(60),
                         .reply_limits = {}});
  dialogue.received("+OK\r\n-ERR no CAPA\r\n+OK\r\n+OK\r\n+OK 1 10\r\n");
  ASSERT_TRUE(dialogue.ready());
  dialogue.retrieve(1);
  (void)dialogue.take_events();
  dialogue.received(std::string("-ERR no ") + kPassword + " here\r\n");
  const auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "the server refused message 1: -ERR no *** here");
}

}  // namespace
}  // namespace plx
