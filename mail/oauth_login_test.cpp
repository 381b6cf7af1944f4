// The OAuth 2.0 logins of the SMTP, POP3 and IMAP dialogues: the mechanism each chooses, the
// initial response where the protocol allows it, the server's error answered, one retry with a
// fresh token, and what is refused before anything is sent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/base64.h"
#include "mail/imap_dialogue.h"
#include "mail/pop3_dialogue.h"
#include "mail/sasl_oauth.h"
#include "mail/smtp_dialogue.h"

namespace plx {
namespace {

// The login's user and, in the SMTP cases, also the sender, so kMailFrom has to carry the same
// address.
constexpr char kUser[] = "ann@example.org";
// A token long enough that no initial response fits a command line of SMTP (512) or POP3 (255).
const std::string kLongToken = "eyJ0eXAi." + std::string(600, 'A') + ".sig";

// The expected response is built with oauth_client_message itself, so the cases check which
// mechanism is used and when the response goes out, not how the message is laid out.
std::string bearer(const std::string& token) {
  return base64_encode(oauth_client_message(OAuthMechanism::oauthbearer, kUser, token));
}
std::string xoauth2(const std::string& token) {
  return base64_encode(oauth_client_message(OAuthMechanism::xoauth2, kUser, token));
}
// What a refusing server sends as its challenge. The value of "status" has to turn up in the
// failure text: the "refused twice" cases end in "invalid_token".
const std::string kError = base64_encode(R"({"status":"invalid_token","scope":"mail"})");

// What happens, then what the client must write next. The happening is the server's bytes, or
// "<token>X": the dialogue asks for a token and is handed X, or "<no token>WHY": the token
// command failed with WHY.
struct Step {
  // run() tells the three kinds apart by the prefix alone; text without one of the two markers is
  // fed to the dialogue as server bytes.
  std::string happens;
  // Compared with the whole output of the step. Empty means that the dialogue must stay silent, as
  // it does while it waits for a token.
  std::string client;
};

// One conversation from its first step to the state it must end in; `name` labels a failed check
// through SCOPED_TRACE.
struct Case {
  const char* name;
  std::vector<Step> talk;
  std::string failure;  // empty: the login worked and the dialogue goes on
};

// Plays the steps in order and compares what the dialogue wrote after each one, so output that
// comes a step early or late fails. It keeps no state of its own: a second call on the same
// dialogue goes on where the first one stopped, which the STLS test uses.
template <class Dialogue>
void run(Dialogue& dialogue, const Case& c) {
  for (const Step& step : c.talk) {
    SCOPED_TRACE("after " + step.happens);
    if (step.happens.starts_with("<token>")) {
      // A failed ASSERT leaves run() but not the test that called it, so the caller's next case
      // still runs.
      ASSERT_TRUE(dialogue.token_wanted());
      EXPECT_EQ(dialogue.waiting_for(), "the access token");
      // The marker is 7 characters long: "<token>tok1" hands over "tok1".
      dialogue.take_token(step.happens.substr(7));
    } else if (step.happens.starts_with("<no token>")) {
      ASSERT_TRUE(dialogue.token_wanted());
      // Here the marker has 10 characters; the rest is the reason, which the cases expect back
      // unchanged as the failure text.
      dialogue.token_failed(step.happens.substr(10));
    } else {
      // Server bytes are fed in only while no token is awaited, because bytes that arrive during
      // that wait end the session. A talk that forgets its token step is caught here.
      EXPECT_FALSE(dialogue.token_wanted());
      dialogue.received(step.happens);
    }
    EXPECT_EQ(dialogue.take_output(), step.client);
  }
  // A talk may not stop where a token is still asked for; it needs a step that hands one over or
  // reports a failure.
  EXPECT_FALSE(dialogue.token_wanted());
  EXPECT_EQ(dialogue.failure(), c.failure);
  EXPECT_EQ(dialogue.failed(), !c.failure.empty());
}

// The setup of a reader's dialogue (POP3 or IMAP) that logs in with a token.
template <class Dialogue>
typename Dialogue::Setup reader_setup(bool tls) {
  // Works for both readers because their Setup types share these field names. Designated
  // initializers must follow the order in which the fields are declared, so reordering a Setup
  // breaks this.
  return {.tls = tls,
          .loopback = false,
          .username = kUser,
          .password = "",
          .oauth = true,
          .max_message_bytes = 1000,
          .reply_timeout = std::chrono::seconds(60),
          .reply_limits = {}};
}

// Each case on a fresh reader's dialogue over TLS.
template <class Dialogue, std::size_t N>
void run_reader_cases(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialogue for each case, since the count of refused tokens and the IMAP tags must start
    // afresh.
    Dialogue dialogue(reader_setup<Dialogue>(true));
    run(dialogue, c);
    // Only a refusal by the server counts as a refused login. A failed token command, an unusable
    // token or a missing mechanism must leave refused_login() false, and so must a login that
    // worked; the start of the expected text tells them apart.
    EXPECT_EQ(dialogue.refused_login(), c.failure.starts_with("the server refused"));
  }
}

const std::string kSmtpHello = "220 mx ESMTP\r\n";
const std::string kEhlo = "EHLO [192.0.2.1]\r\n";
// The first command after a login, so seeing it shows that the dialogue took the 235 as success.
const std::string kMailFrom = "MAIL FROM:<ann@example.org>\r\n";

// Every case starts with the greeting and EHLO on a connection that is already under TLS, so no
// STARTTLS is expected. The token is asked for only after the server's answer to EHLO has named a
// mechanism.
TEST(OAuthLoginTest, Smtp) {
  // XOAUTH2 stands before OAUTHBEARER, so a dialogue that simply took the first OAuth mechanism in
  // the server's list would fail the "preferred" case.
  const std::string both = "250-mx\r\n250 AUTH PLAIN LOGIN XOAUTH2 OAUTHBEARER\r\n";
  // A first refusal, with or without an error challenge, leads to a request for a fresh token; a
  // second one ends in QUIT. The failure text belongs to the last attempt: in the XOAUTH2 refusal
  // the first attempt brought status 401, but the second only a 535 line, and that line is quoted.
  // kLongToken has 613 characters, more than 512 even before base64, so AUTH goes out bare and the
  // response follows the 334. An unusable token or a failed command quits without a retry. An echo
  // is masked both as the plain token and in its encoded form.
  const Case cases[] = {
      {"OAUTHBEARER preferred, with the initial response",
       {{kSmtpHello, kEhlo},
        {both, ""},
        {"<token>tok1", "AUTH OAUTHBEARER " + bearer("tok1") + "\r\n"},
        {"235 2.7.0 ok\r\n", kMailFrom}},
       ""},
      {"XOAUTH2 where only it is offered",
       {{kSmtpHello, kEhlo},
        {"250-mx\r\n250-AUTH PLAIN\r\n250 AUTH XOAUTH2\r\n", ""},
        {"<token>tok1", "AUTH XOAUTH2 " + xoauth2("tok1") + "\r\n"},
        {"235 ok\r\n", kMailFrom}},
       ""},
      {"a response too long for the command line goes after the empty challenge",
       {{kSmtpHello, kEhlo},
        {both, ""},
        {"<token>" + kLongToken, "AUTH OAUTHBEARER\r\n"},
        {"334 \r\n", bearer(kLongToken) + "\r\n"},
        {"235 ok\r\n", kMailFrom}},
       ""},
      {"refused: the error answered, and a fresh token works",
       {{kSmtpHello, kEhlo},
        {both, ""},
        {"<token>old", "AUTH OAUTHBEARER " + bearer("old") + "\r\n"},
        {"334 " + kError + "\r\n", "AQ==\r\n"},
        {"535 5.7.8 Authentication failed\r\n", ""},
        {"<token>fresh", "AUTH OAUTHBEARER " + bearer("fresh") + "\r\n"},
        {"235 ok\r\n", kMailFrom}},
       ""},
      {"refused twice",
       {{kSmtpHello, kEhlo},
        {both, ""},
        {"<token>old", "AUTH OAUTHBEARER " + bearer("old") + "\r\n"},
        {"535 5.7.8 no\r\n", ""},
        {"<token>fresh", "AUTH OAUTHBEARER " + bearer("fresh") + "\r\n"},
        {"334 " + kError + "\r\n", "AQ==\r\n"},
        {"535 5.7.8 Authentication failed\r\n", "QUIT\r\n"}},
       "the server refused the access token: invalid_token"},
      {"XOAUTH2's error is answered with an empty line; a refusal without one is quoted",
       {{kSmtpHello, kEhlo},
        {"250-mx\r\n250 AUTH XOAUTH2\r\n", ""},
        {"<token>old", "AUTH XOAUTH2 " + xoauth2("old") + "\r\n"},
        {"334 " + base64_encode(R"({"status":"401","schemes":"Bearer"})") + "\r\n", "\r\n"},
        {"535 no\r\n", ""},
        {"<token>fresh", "AUTH XOAUTH2 " + xoauth2("fresh") + "\r\n"},
        {"535 5.7.8 go away\r\n", "QUIT\r\n"}},
       "the server refused the access token: 535 5.7.8 go away"},
      {"a token that cannot be a bearer token is never sent",
       {{kSmtpHello, kEhlo}, {both, ""}, {"<token>tok,en", "QUIT\r\n"}},
       "the token command printed a token with a character a bearer token cannot hold"},
      {"the token command failed",
       {{kSmtpHello, kEhlo},
        {both, ""},
        {"<no token>the token command failed with exit status 2", "QUIT\r\n"}},
       "the token command failed with exit status 2"},
      {"the fresh token's command failed",
       {{kSmtpHello, kEhlo},
        {both, ""},
        {"<token>old", "AUTH OAUTHBEARER " + bearer("old") + "\r\n"},
        {"535 no\r\n", ""},
        {"<no token>the token command printed no token", "QUIT\r\n"}},
       "the token command printed no token"},
      {"no OAuth 2.0 mechanism offered",
       {{kSmtpHello, kEhlo}, {"250-mx\r\n250 AUTH PLAIN LOGIN\r\n", "QUIT\r\n"}},
       "the server offers no OAuth 2.0 login (AUTH OAUTHBEARER or XOAUTH2)"},
      {"an echo of the token is hidden",
       {{kSmtpHello, kEhlo},
        {both, ""},
        {"<token>tok1", "AUTH OAUTHBEARER " + bearer("tok1") + "\r\n"},
        {"535 no tok1\r\n", ""},
        {"<token>tok2", "AUTH OAUTHBEARER " + bearer("tok2") + "\r\n"},
        {"535 no " + bearer("tok2") + " tok2\r\n", "QUIT\r\n"}},
       "the server refused the access token: 535 no *** ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built here and not by reader_setup, because this Setup also takes the client's name, the
    // login as one value and the message to send.
    SmtpDialogue dialogue({.client_name = "[192.0.2.1]",
                           .tls = true,
                           .login = SmtpLogin{kUser, "", true},
                           .message = {kUser, "bob@example.net", "hi", "D", "<id@example.org>"},
                           .reply_timeout = std::chrono::seconds(60),
                           .end_of_data_timeout = std::chrono::seconds(60),
                           .reply_limits = {}});
    run(dialogue, c);
  }
}

TEST(OAuthLoginTest, SmtpSendsNoTokenInTheClear) {
  // `tls` is left at its default and the server offers no STARTTLS, so the dialogue has to treat
  // the connection as plain.
  SmtpDialogue dialogue({.client_name = "[192.0.2.1]",
                         .login = SmtpLogin{kUser, "", true},
                         .message = {kUser, "bob@example.net", "hi", "D", "<id@example.org>"},
                         .reply_limits = {}});
  // OAUTHBEARER is on offer, yet the talk has no token step: the dialogue must quit before it even
  // asks for a token.
  run(dialogue, {"no TLS",
                 {{kSmtpHello, kEhlo}, {"250-mx\r\n250 AUTH OAUTHBEARER\r\n", "QUIT\r\n"}},
                 "the server offers no TLS (STARTTLS); the login is not sent in the clear"});
}

// The same course as for SMTP, with the mechanisms read from the SASL line of the CAPA answer.
// STAT is the first command after the login and so the sign that it worked.
TEST(OAuthLoginTest, Pop3) {
  // A multi-line answer that ends with the lone dot; the dialogue can choose a mechanism only once
  // that line is there. XOAUTH2 again stands first, though OAUTHBEARER must win.
  const std::string capa = "+OK\r\nUIDL\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";
  // "+ " is the continuation here, where SMTP has 334, and -ERR is the refusal. "refused twice"
  // mixes the two kinds of refusal: the first is a bare -ERR, the second brings the error
  // challenge, whose status ends up in the failure text. A server that answers CAPA with -ERR
  // fails with the same text as one that lists no OAuth mechanism, so the dialogue does not try
  // one blindly.
  const Case cases[] = {
      {"OAUTHBEARER preferred, with the initial response",
       {{"+OK ready\r\n", "CAPA\r\n"},
        {capa, ""},
        {"<token>tok1", "AUTH OAUTHBEARER " + bearer("tok1") + "\r\n"},
        {"+OK Logged in.\r\n", "STAT\r\n"}},
       ""},
      {"XOAUTH2 where only it is offered",
       {{"+OK ready\r\n", "CAPA\r\n"},
        {"+OK\r\nSASL PLAIN XOAUTH2\r\n.\r\n", ""},
        {"<token>tok1", "AUTH XOAUTH2 " + xoauth2("tok1") + "\r\n"},
        {"+OK\r\n", "STAT\r\n"}},
       ""},
      {"a response too long for the command line goes after the empty challenge",
       {{"+OK ready\r\n", "CAPA\r\n"},
        {capa, ""},
        {"<token>" + kLongToken, "AUTH OAUTHBEARER\r\n"},
        {"+ \r\n", bearer(kLongToken) + "\r\n"},
        {"+OK\r\n", "STAT\r\n"}},
       ""},
      {"refused: the error answered, and a fresh token works",
       {{"+OK ready\r\n", "CAPA\r\n"},
        {capa, ""},
        {"<token>old", "AUTH OAUTHBEARER " + bearer("old") + "\r\n"},
        {"+ " + kError + "\r\n", "AQ==\r\n"},
        {"-ERR [AUTH] Authentication failed.\r\n", ""},
        {"<token>fresh", "AUTH OAUTHBEARER " + bearer("fresh") + "\r\n"},
        {"+OK\r\n", "STAT\r\n"}},
       ""},
      {"refused twice",
       {{"+OK ready\r\n", "CAPA\r\n"},
        {capa, ""},
        {"<token>old", "AUTH OAUTHBEARER " + bearer("old") + "\r\n"},
        {"-ERR no\r\n", ""},
        {"<token>fresh", "AUTH OAUTHBEARER " + bearer("fresh") + "\r\n"},
        {"+ " + kError + "\r\n", "AQ==\r\n"},
        {"-ERR [AUTH] Authentication failed.\r\n", "QUIT\r\n"}},
       "the server refused the access token: invalid_token"},
      {"a token that cannot be a bearer token is never sent",
       {{"+OK ready\r\n", "CAPA\r\n"}, {capa, ""}, {"<token>a\rb", "QUIT\r\n"}},
       "the token command printed a token with a character a bearer token cannot hold"},
      {"the token command failed",
       {{"+OK ready\r\n", "CAPA\r\n"},
        {capa, ""},
        {"<no token>the token command did not finish within 30 s", "QUIT\r\n"}},
       "the token command did not finish within 30 s"},
      {"no OAuth 2.0 mechanism offered",
       {{"+OK ready\r\n", "CAPA\r\n"}, {"+OK\r\nSASL PLAIN\r\n.\r\n", "QUIT\r\n"}},
       "the server offers no OAuth 2.0 login (SASL OAUTHBEARER or XOAUTH2)"},
      {"no CAPA: no mechanism known",
       {{"+OK ready\r\n", "CAPA\r\n"}, {"-ERR what\r\n", "QUIT\r\n"}},
       "the server offers no OAuth 2.0 login (SASL OAUTHBEARER or XOAUTH2)"},
  };
  // Also checks refused_login(), which must be true for "refused twice" alone among these cases.
  run_reader_cases<Pop3Dialogue>(cases);
}

TEST(OAuthLoginTest, Pop3AsksAgainForTheMechanismsOverTlsAndSendsNoTokenInTheClear) {
  // Starts on a plain connection, so the dialogue must get to TLS before it may ask for a token.
  Pop3Dialogue upgraded(reader_setup<Pop3Dialogue>(false));
  // After "+OK go" the dialogue must write nothing and ask for no token: the next bytes on the
  // connection belong to the TLS handshake.
  run(upgraded, {"STLS",
                 {{"+OK ready\r\n", "CAPA\r\n"},
                  {"+OK\r\nSTLS\r\nSASL XOAUTH2 OAUTHBEARER\r\n.\r\n", "STLS\r\n"},
                  {"+OK go\r\n", ""}},
                 ""});
  // No transport runs in this test, so the call that reports the finished handshake is made by
  // hand.
  upgraded.tls_started();
  // What the server listed before TLS no longer counts, so the dialogue asks again.
  EXPECT_EQ(upgraded.take_output(), "CAPA\r\n");
  // The new list has XOAUTH2 only, while the one before TLS had OAUTHBEARER too. Expecting AUTH
  // XOAUTH2 therefore proves that the old list was dropped; a dialogue still using it would choose
  // OAUTHBEARER.
  run(upgraded, {"after STLS",
                 {{"+OK\r\nSASL XOAUTH2\r\n.\r\n", ""},
                  {"<token>tok1", "AUTH XOAUTH2 " + xoauth2("tok1") + "\r\n"}},
                 ""});
  // The other outcome on a plain connection: CAPA offers a mechanism but no STLS, so the dialogue
  // quits without asking for a token.
  Pop3Dialogue plain(reader_setup<Pop3Dialogue>(false));
  run(plain, {"no TLS",
              {{"+OK ready\r\n", "CAPA\r\n"}, {"+OK\r\nSASL OAUTHBEARER\r\n.\r\n", "QUIT\r\n"}},
              "the server offers no TLS (STLS); the access token is not sent in the clear"});
}

TEST(OAuthLoginTest, Imap) {
  // The greeting already carries the capabilities, so the dialogue can ask for the token at once
  // and writes nothing before it. SASL-IR is what allows the response on the AUTHENTICATE line.
  const std::string greeting =
      "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready\r\n";
  // Tagged p2 because a login that works at the first try uses p1. After one refused token the
  // second AUTHENTICATE takes p2, so that case spells out p3 here.
  const std::string examine = "p2 EXAMINE INBOX\r\n";
  // Without SASL-IR the response must wait for the "+" line, whatever its length. The tagged OK
  // repeats the capabilities, so EXAMINE can follow directly. Unlike SMTP and POP3, where QUIT is
  // expected, the failing cases here expect no further output. Only one answer to an error
  // challenge is allowed: another "+" after it ends the session, and that does not count as a
  // refused login. The token with a NUL is built with an explicit length of 3, since a plain
  // literal would end at the NUL and hand over just "a".
  const Case cases[] = {
      {"OAUTHBEARER preferred, with SASL-IR",
       {{greeting, ""},
        {"<token>tok1", "p1 AUTHENTICATE OAUTHBEARER " + bearer("tok1") + "\r\n"},
        {"p1 OK [CAPABILITY IMAP4rev1] Logged in\r\n", examine}},
       ""},
      {"XOAUTH2 without SASL-IR: the response after the continuation",
       {{"* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready\r\n", ""},
        {"<token>" + kLongToken, "p1 AUTHENTICATE XOAUTH2\r\n"},
        {"+ \r\n", xoauth2(kLongToken) + "\r\n"},
        {"p1 OK [CAPABILITY IMAP4rev1] Logged in\r\n", examine}},
       ""},
      {"refused: the error answered, and a fresh token works",
       {{greeting, ""},
        {"<token>old", "p1 AUTHENTICATE OAUTHBEARER " + bearer("old") + "\r\n"},
        {"+ " + kError + "\r\n", "AQ==\r\n"},
        {"p1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ""},
        {"<token>fresh", "p2 AUTHENTICATE OAUTHBEARER " + bearer("fresh") + "\r\n"},
        {"p2 OK [CAPABILITY IMAP4rev1] Logged in\r\n", "p3 EXAMINE INBOX\r\n"}},
       ""},
      {"refused twice",
       {{greeting, ""},
        {"<token>old", "p1 AUTHENTICATE OAUTHBEARER " + bearer("old") + "\r\n"},
        {"p1 NO no\r\n", ""},
        {"<token>fresh", "p2 AUTHENTICATE OAUTHBEARER " + bearer("fresh") + "\r\n"},
        {"+ " + kError + "\r\n", "AQ==\r\n"},
        {"p2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ""}},
       "the server refused the access token: invalid_token"},
      {"a second continuation after the answer to the error",
       {{greeting, ""},
        {"<token>old", "p1 AUTHENTICATE OAUTHBEARER " + bearer("old") + "\r\n"},
        {"+ " + kError + "\r\n", "AQ==\r\n"},
        {"+ more\r\n", ""}},
       "the server asks for more than this reader can say (a continuation to the answer to the "
       "login)"},
      {"a token that cannot be a bearer token is never sent",
       {{greeting, ""}, {"<token>" + std::string("a\0b", 3), ""}},
       "the token command printed a token with a character a bearer token cannot hold"},
      {"the token command failed",
       {{greeting, ""}, {"<no token>the token command could not start: No such file", ""}},
       "the token command could not start: No such file"},
      {"no OAuth 2.0 mechanism offered",
       {{"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n", ""}},
       "the server offers no OAuth 2.0 login (AUTH=OAUTHBEARER or AUTH=XOAUTH2)"},
  };
  run_reader_cases<ImapDialogue>(cases);
}

TEST(OAuthLoginTest, ImapSendsNoTokenInTheClearAndHidesAnEcho) {
  // The greeting offers a mechanism but neither TLS nor a way to it, so the dialogue must fail
  // without asking for a token.
  ImapDialogue plain(reader_setup<ImapDialogue>(false));
  run(plain, {"no TLS",
              {{"* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER] ready\r\n", ""}},
              "the server offers no TLS (STARTTLS); the access token is not sent in the clear"});
  ImapDialogue echoing(reader_setup<ImapDialogue>(true));
  // The first refusal only uses up the retry; the second one's text is what gets reported. Its tag
  // p2 is cut off, and both the encoded response and the plain token become "***".
  run(echoing, {"echo",
                {{"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\r\n", ""},
                 {"<token>tok1", "p1 AUTHENTICATE XOAUTH2 " + xoauth2("tok1") + "\r\n"},
                 {"p1 NO tok1\r\n", ""},
                 {"<token>tok2", "p2 AUTHENTICATE XOAUTH2 " + xoauth2("tok2") + "\r\n"},
                 {"p2 NO bad " + xoauth2("tok2") + " tok2\r\n", ""}},
                "the server refused the access token: NO bad *** ***"});
  // The refusal kept apart from the failure text has to be masked as well, or the token would get
  // out by this way.
  EXPECT_EQ(echoing.refusal(), "NO bad *** ***");
}

// What the server said after the point where the token is needed is read once the token is
// there, in order; anything it sends while the token is being got is unasked and ends the
// session (and the bytes held meanwhile stay bounded).
TEST(OAuthLoginTest, WhatCameEarlyWaitsForTheTokenAndWhatComesWhileItIsAwaitedEndsTheSession) {
  // Used for two dialogues below, so that "early" and "late" differ only in how the server's bytes
  // are split up.
  SmtpDialogue::Setup smtp{.client_name = "[192.0.2.1]",
                           .tls = true,
                           .login = SmtpLogin{kUser, "", true},
                           .message = {kUser, "bob@example.net", "hi", "D", "<id@example.org>"},
                           .reply_limits = {}};
  const auto pop3 = reader_setup<Pop3Dialogue>(true);
  const auto imap = reader_setup<ImapDialogue>(true);
  {
    SmtpDialogue early(smtp);
    // All in one call: the token is needed after the 250 line, so the 235 behind it has to be held
    // back and not taken for unasked bytes.
    early.received(kSmtpHello + "250-mx\r\n250 AUTH OAUTHBEARER\r\n235 ok\r\n");
    ASSERT_TRUE(early.token_wanted());
    early.take_token("tok1");
    // The output is taken once, at the end, so it holds the three commands in a row. MAIL FROM
    // after AUTH shows that the held 235 was read after the token had been sent.
    EXPECT_EQ(early.take_output(),
              kEhlo + "AUTH OAUTHBEARER " + bearer("tok1") + "\r\n" + kMailFrom);
    SmtpDialogue late(smtp);
    late.received(kSmtpHello + "250-mx\r\n250 AUTH OAUTHBEARER\r\n");
    // The same 235, but in a call of its own while the token is awaited: now it is unasked and
    // ends the session.
    late.received("235 ok\r\n");
    EXPECT_EQ(late.failure(), kUnasked);
  }
  {
    Pop3Dialogue early(pop3);
    // The greeting, the whole CAPA answer and the answer to the coming AUTH, in one piece. The
    // last line must wait, and STAT must follow once it is read.
    early.received("+OK\r\n+OK\r\nSASL OAUTHBEARER\r\n.\r\n+OK in\r\n");
    ASSERT_TRUE(early.token_wanted());
    early.take_token("tok1");
    EXPECT_EQ(early.take_output(), "CAPA\r\nAUTH OAUTHBEARER " + bearer("tok1") + "\r\nSTAT\r\n");
    Pop3Dialogue late(pop3);
    late.received("+OK\r\n+OK\r\nSASL OAUTHBEARER\r\n.\r\n");
    late.received("+OK in\r\n");
    EXPECT_EQ(late.failure(), kUnasked);
  }
  {
    ImapDialogue early(imap);
    early.received("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] hi\r\np1 OK in\r\n");
    ASSERT_TRUE(early.token_wanted());
    early.take_token("tok1");
    // "p1 OK in" brings no capability list, so the dialogue asks for one with p2 before anything
    // else; in the cases above, where the OK carries the list, EXAMINE comes next.
    EXPECT_EQ(early.take_output(),
              "p1 AUTHENTICATE OAUTHBEARER " + bearer("tok1") + "\r\np2 CAPABILITY\r\n");
    ImapDialogue late(imap);
    late.received("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] hi\r\n");
    // Even a goodbye counts as unasked during the wait: the failure is kUnasked and not the text
    // of the BYE.
    late.received("* BYE\r\n");
    EXPECT_EQ(late.failure(), kUnasked);
  }
}

}  // namespace
}  // namespace plx
