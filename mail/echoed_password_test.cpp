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

// The tests search for the first five characters, "pw-Se", and not for the whole password, so that
// a password cut short by the limit on a status text is still found.
constexpr char kPassword[] = "pw-Secret9";

// One answer of the server, put where the reply to the password is due; name shows up in the trace
// when a case fails.
struct Case {
  const char* name;
  std::string answer;
};

// A line that would be cut in the middle of the password at 200 bytes.
const std::string kLongPrefix(190, 'x');

// With "535 " before it, the long prefix ends at byte 194 of the reply. A cut at 200 would leave
// "pw-Sec" standing, which a replacement of the whole password, done after the cut, would no
// longer match.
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
    // The greeting comes first, then the reply to EHLO that offers AUTH PLAIN. The answer under
    // test is therefore the reply to the login.
    dialogue.received("220 x\r\n");
    dialogue.received("250-x\r\n250 AUTH PLAIN\r\n");
    dialogue.received(c.answer);
    // Asserted before the search: a dialogue that had not failed might have an empty failure text,
    // and the search would pass without having tested anything.
    ASSERT_EQ(dialogue.outcome(), SmtpDialogue::Outcome::Failed);
    EXPECT_EQ(dialogue.failure().find("pw-Se"), std::string::npos) << dialogue.failure();
  }
}

// The POP3 cases differ in where the answer stops making sense: the first is not a valid status
// line, the others are proper refusals of the login.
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
    // Three replies in one call: the greeting, a refused CAPA, which leaves USER and PASS as the
    // way in, and the consent to USER. What follows answers PASS.
    dialogue.received("+OK\r\n-ERR no CAPA\r\n+OK\r\n");
    dialogue.received(c.answer);
    ASSERT_TRUE(dialogue.failed());
    EXPECT_EQ(dialogue.failure().find("pw-Se"), std::string::npos) << dialogue.failure();
  }
}

// The capabilities in the greeting spare the CAPABILITY command, and SASL-IR puts the password's
// response on the AUTHENTICATE line itself. The login is thus the first command and carries the
// tag p1, which the answers below rely on.
constexpr char kImapGreeting[] = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n";

// Without TLS, loopback has to be true: otherwise the dialogue would fail for want of STARTTLS
// before it sent any password, and there would be nothing to echo.
ImapDialogue::Setup imap_setup(std::string password) {
  return {.tls = false,
          .loopback = true,
          .username = "bob",
          .password = std::move(password),
          .max_message_bytes = 1000,
          .reply_timeout = std::chrono::seconds(60),
          .reply_limits = {}};
}

// The password belongs to the case here, since one of them needs a password that is not printable.
// The BYE case comes untagged and so takes another way to the failure than the refusals do.
TEST(EchoedPasswordTest, AnImapServerEchoingThePasswordNeverShowsIt) {
  struct ImapCase {
    const char* name;
    std::string password;
    std::string answer;
  };
  // The literal is split because a hex escape takes every hex digit after it: written in one
  // piece, \x01 would swallow the c of "cret9".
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
    // The refusal is kept apart from the failure text and redacted on its own, so a clean failure
    // text does not prove this one clean.
    EXPECT_EQ(dialogue.refusal().find("pw-Se"), std::string::npos) << dialogue.refusal();
  }
}

// A refused message does not end the session: the server's words arrive in an event, not in
// failure(), and have to be searched there.
TEST(EchoedPasswordTest, AnImapServerRefusingAMessageNeverShowsThePassword) {
  ImapDialogue dialogue(imap_setup(kPassword));
  dialogue.received(kImapGreeting);
  // p1 ends the login and brings capabilities, so no CAPABILITY follows and p2 is the answer to
  // EXAMINE INBOX. The fetch below then gets the tag p3.
  dialogue.received("p1 OK [CAPABILITY IMAP4rev1] in\r\n* 1 EXISTS\r\np2 OK [READ-ONLY] done\r\n");
  ASSERT_TRUE(dialogue.ready());
  (void)dialogue.take_events();
  // The events up to here, the one for the opened mailbox among them, have been taken out, so the
  // count of one below covers the refusal alone.
  dialogue.fetch_message(42);
  dialogue.received("p3 NO " + kLongPrefix + kPassword + "\r\n");
  const auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text.find("pw-Se"), std::string::npos) << events[0].text;
}

// Here the whole text is compared, not just searched: the password must give way to *** while the
// words around it stay.
TEST(EchoedPasswordTest, ARefusedMessageNeverShowsThePassword) {
  Pop3Dialogue dialogue({.loopback = true,
                         .username = "bob",
                         .password = kPassword,
                         .max_message_bytes = 1000,
                         .reply_timeout = std::chrono::seconds(60),
                         .reply_limits = {}});
  // The replies to greeting, CAPA, USER, PASS and STAT in a row; the last reports one message of
  // 10 bytes, which makes message 1 one that can be asked for.
  dialogue.received("+OK\r\n-ERR no CAPA\r\n+OK\r\n+OK\r\n+OK 1 10\r\n");
  ASSERT_TRUE(dialogue.ready());
  dialogue.retrieve(1);
  (void)dialogue.take_events();
  dialogue.received(std::string("-ERR no ") + kPassword + " here\r\n");
  const auto events = dialogue.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "the server refused message 1: -ERR no *** here");
}

// What a refusal of the login shows when the server repeats what it was sent, in each form the
// dialogue sent it, and when it merely uses a word that is also the password.
TEST(EchoedPasswordTest, EveryFormOfTheLoginSentIsHiddenButNotTheServersOwnWords) {
  // Picks the dialogue that a case of the shared table is run through.
  enum class Client { Smtp, Pop3, Imap };
  struct Case {
    const char* name;
    Client client;
    std::string password;
    std::string server;   // up to the refusal of the login
    std::string refusal;  // its last line
    std::string failure;
  };
  // The offers in these scripts decide the form in which the password goes out: AUTH PLAIN sends
  // one base64 response, AUTH LOGIN answers two 334 challenges, and a refused CAPA leads to USER
  // and PASS. Each script stops where the refusal of the login is due.
  const std::string smtp_plain = "220 x\r\n250-x\r\n250 AUTH PLAIN\r\n";
  const std::string smtp_login =
      "220 x\r\n250-x\r\n250 AUTH LOGIN\r\n334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n";
  const std::string pop3_plain = "+OK\r\n+OK\r\nSASL PLAIN\r\n.\r\n";
  const std::string pop3_user = "+OK\r\n-ERR no CAPA\r\n+OK\r\n";
  // With neither AUTH=PLAIN nor LOGINDISABLED in the list, the dialogue falls back to LOGIN, whose
  // arguments are quoted strings or literals.
  const std::string imap_login = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
  // The cases pair up around one rule: what was sent is hidden, a mere word is not. With the
  // password "wrong", "PASS wrong" becomes "PASS ***", but "wrong user name" stays readable. In
  // quotes, 'password' counts as an echoed value and is hidden, while the same word before it
  // stays. The IMAP texts start at NO because the tag is dropped before the line is quoted.
  const Case cases[] = {
      {"SMTP: the AUTH PLAIN response", Client::Smtp, "S3cretPW", smtp_plain,
       "535 AUTH PLAIN AGJvYgBTM2NyZXRQVw== is wrong",
       "the server refused the login: 535 AUTH PLAIN *** is wrong"},
      {"SMTP: AUTH LOGIN's base64 of a short password", Client::Smtp, "wrong", smtp_login,
       "535 d3Jvbmc= is wrong", "the server refused the login: 535 *** is wrong"},
      {"POP3: the AUTH PLAIN response", Client::Pop3, "S3cretPW", pop3_plain,
       "-ERR AUTH PLAIN AGJvYgBTM2NyZXRQVw== failed",
       "the server refused the login: -ERR AUTH PLAIN *** failed"},
      {"POP3: the PASS command with a short password", Client::Pop3, "wrong", pop3_user,
       "-ERR PASS wrong refused", "the server refused the login: -ERR PASS *** refused"},
      {"POP3: the password as a word of the server's own", Client::Pop3, "wrong", pop3_user,
       "-ERR [AUTH] wrong user name or password",
       "the server refused the login: -ERR [AUTH] wrong user name or password"},
      {"POP3: a long password that is a word of the server's own", Client::Pop3, "password",
       pop3_user, "-ERR [AUTH] wrong user name or password",
       "the server refused the login: -ERR [AUTH] wrong user name or password"},
      {"POP3: a word of the server's own, echoed as a value", Client::Pop3, "password", pop3_user,
       "-ERR [AUTH] unknown password 'password'",
       "the server refused the login: -ERR [AUTH] unknown password '***'"},
      {"IMAP: the quoted string", Client::Imap, "pw\"x", imap_login,
       "p1 NO LOGIN bob \"pw\\\"x\" failed",
       "the server refused the login: NO LOGIN bob *** failed"},
      {"IMAP: the bytes of a literal", Client::Imap, "p\xc3\xa4ss", imap_login + "+ go\r\n",
       "p1 NO p\xc3\xa4ss is wrong", "the server refused the login: NO *** is wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = c.server + c.refusal + "\r\n";
    std::string failure;
    switch (c.client) {
      case Client::Smtp: {
        SmtpDialogue::Setup setup;
        setup.client_name = "[127.0.0.1]";
        setup.loopback = true;
        setup.login = SmtpLogin{"bob", c.password};
        setup.message = {"bob@a.test", "ann@b.test", "hi", "Sun, 20 Dec 2026 23:19:06 +0000",
                         "<1@a.test>"};
        SmtpDialogue dialogue(setup);
        // Fed a byte at a time, so no call carries the end of one reply together with the start of
        // the next. The two other clients get the whole script in one call.
        for (char byte : answer) dialogue.received(std::string_view(&byte, 1));
        failure = dialogue.failure();
        break;
      }
      case Client::Pop3: {
        Pop3Dialogue dialogue({.loopback = true,
                               .username = "bob",
                               .password = c.password,
                               .max_message_bytes = 1000,
                               .reply_timeout = std::chrono::seconds(60),
                               .reply_limits = {}});
        dialogue.received(answer);
        failure = dialogue.failure();
        break;
      }
      case Client::Imap: {
        ImapDialogue dialogue(imap_setup(c.password));
        dialogue.received(answer);
        failure = dialogue.failure();
        break;
      }
    }
    // Compared in full: a dialogue that did not fail, or failed for another reason, is caught here
    // as well as a password that shows.
    EXPECT_EQ(failure, c.failure);
  }
}

}  // namespace
}  // namespace plx
