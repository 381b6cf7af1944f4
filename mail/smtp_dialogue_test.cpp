/*
 * Plays SMTP conversations against an SmtpDialogue without a socket: server bytes go in through
 * received(), and what the client would write comes out of take_output(). setup() makes the
 * dialogue's input from three switches, and run() walks a list of exchanges in order. Taking the
 * output empties it, so a comparison sees just what was written since the one before. One test
 * spells out a complete send, a table covers greetings, STARTTLS, logins and failures, and the
 * last covers non-ASCII text.
 */
#include "mail/smtp_dialogue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plx {
namespace {

using Outcome = SmtpDialogue::Outcome;

// What the server says, then what the client must write next. "<tls>" as the server's part
// stands for a finished TLS handshake.
struct Exchange {
  std::string server;
  // Compared byte for byte; empty means that the client must stay silent, as after half a reply or
  // while the TLS handshake is due.
  std::string client;
};

// Date and Message-ID are fixed so that the headers can be compared byte for byte. The text has no
// line end; the dialogue has to add one before the final dot.
const OutgoingMessage kMessage{"ann@example.org", "bob@example.net", "hello",
                               "Sun, 20 Dec 2026 23:19:06 +0000", "<id@example.org>"};

// Built by data_for, so the case that uses it checks when the message is written, while the first
// test spells out its bytes. It must stay below kMessage, since these globals are initialised from
// top to bottom.
const std::string kData = data_for(kMessage, false);

// tls means a connection that is encrypted from the start, so such a dialogue logs in without
// STARTTLS. Fields not set here, such as the key, keep the defaults of Setup.
SmtpDialogue::Setup setup(bool tls, bool loopback, bool login) {
  SmtpDialogue::Setup s;
  s.client_name = "[192.0.2.1]";
  s.tls = tls;
  s.loopback = loopback;
  if (login) s.login = SmtpLogin{"ann", "s3cret"};
  s.message = kMessage;
  s.reply_timeout = std::chrono::seconds(60);
  s.end_of_data_timeout = std::chrono::seconds(120);
  return s;
}

// Runs the talk; returns the dialogue for the checks of its end.
void run(SmtpDialogue& dialogue, const std::vector<Exchange>& talk) {
  EXPECT_EQ(dialogue.take_output(), "");
  for (const Exchange& e : talk) {
    SCOPED_TRACE("after the server's " + e.server);
    if (e.server == "<tls>") {
      // A failed ASSERT leaves run() but not the test that called it, so the caller's checks of
      // the outcome still run. It also keeps tls_started() from a dialogue that did not ask for
      // TLS.
      ASSERT_TRUE(dialogue.tls_wanted());
      dialogue.tls_started();
    } else {
      dialogue.received(e.server);
    }
    EXPECT_EQ(dialogue.take_output(), e.client);
  }
}

TEST(SmtpDialogueTest, SendsTheMessageWithItsHeadersAndEndsWithQuitUnawaited) {
  SmtpDialogue dialogue(setup(false, true, false));
  EXPECT_EQ(dialogue.waiting_for(), "the greeting");
  run(dialogue, {{"220 mx ESMTP\r\n", "EHLO [192.0.2.1]\r\n"},
                 {"250-mx\r\n250 SIZE 1000\r\n", "MAIL FROM:<ann@example.org>\r\n"},
                 {"250 ok\r\n", "RCPT TO:<bob@example.net>\r\n"},
                 {"250 ok\r\n", "DATA\r\n"},
                 {"354 go\r\n",
                  "From: ann@example.org\r\nTo: bob@example.net\r\n"
                  "Date: Sun, 20 Dec 2026 23:19:06 +0000\r\nMessage-ID: <id@example.org>\r\n"
                  "Subject: parlix\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n"
                  "Content-Transfer-Encoding: 8bit\r\n\r\nhello\r\n.\r\n"}});
  // Writing the message is not enough: it counts as sent once the server accepts it after the
  // final dot. Until then the longer time-out applies, 120 s instead of the 60 s for other
  // replies.
  EXPECT_EQ(dialogue.outcome(), Outcome::Running);
  EXPECT_EQ(dialogue.timeout(), std::chrono::seconds(120));
  EXPECT_EQ(dialogue.waiting_for(), "the answer to the end of the message");
  dialogue.received("250 2.0.0 queued\r\n");
  EXPECT_EQ(dialogue.outcome(), Outcome::Sent);
  // The outcome is settled before QUIT is taken, so the owner can write it and close without
  // waiting for the 221.
  EXPECT_EQ(dialogue.take_output(), "QUIT\r\n");
  // Whatever comes after (the answer to QUIT) changes nothing.
  dialogue.received("221 bye\r\n");
  EXPECT_EQ(dialogue.outcome(), Outcome::Sent);
  EXPECT_EQ(dialogue.take_output(), "");
}

struct Case {
  const char* name;
  bool tls;
  bool loopback;
  bool login;
  std::vector<Exchange> talk;
  Outcome outcome;
  std::string failure;
};

const std::string kMailFrom = "MAIL FROM:<ann@example.org>\r\n";
const std::string kSent = "250 ok\r\n";

// Failures come in two kinds. After a refusal in proper SMTP, or when no login can be used, the
// client still writes QUIT; after an answer that is not SMTP or a line that is too long, it writes
// nothing. Rows that end in Running stop where their point is proved, not at the end of a send.
TEST(SmtpDialogueTest, DialoguesAndTheirEnds) {
  // The expected texts show how answers are quoted. A multi-line refusal gives its code once and
  // joins the lines with a space: "550-5.1.1 no such" and "550 5.1.1 user" become "550 5.1.1 no
  // such 5.1.1 user". The password turns into ***, and an escape byte into a question mark. The
  // endless line has 4 + 5000 = 5004 bytes and no line end, so it must fail for passing 4096
  // instead of waiting for the rest.
  const Case cases[] = {
      {"HELO when EHLO is refused",
       false,
       true,
       false,
       {{"220 old\r\n", "EHLO [192.0.2.1]\r\n"},
        {"500 what?\r\n", "HELO [192.0.2.1]\r\n"},
        {"250 hi\r\n", kMailFrom}},
       Outcome::Running,
       ""},
      {"a reply split anywhere and a multi-line greeting",
       false,
       true,
       false,
       {{"220-mx", ""}, {" hello\r\n22", ""}, {"0 ready\r", ""}, {"\n", "EHLO [192.0.2.1]\r\n"}},
       Outcome::Running,
       ""},
      {"STARTTLS when offered, also on loopback, then EHLO again",
       false,
       true,
       false,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250-STARTTLS\r\n250 8BITMIME\r\n", "STARTTLS\r\n"},
        {"220 go ahead\r\n", ""},
        {"<tls>", "EHLO [192.0.2.1]\r\n"},
        {"250 mx\r\n", kMailFrom}},
       Outcome::Running,
       ""},
      {"plain bytes after the 220 to STARTTLS are dropped, not taken as said over TLS",
       false,
       true,
       false,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250 STARTTLS\r\n", "STARTTLS\r\n"},
        {"220 go\r\n250 injected\r\n", ""},
        {"<tls>", "EHLO [192.0.2.1]\r\n"}},
       Outcome::Running,
       ""},
      {"AUTH PLAIN over TLS",
       true,
       false,
       true,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250 AUTH LOGIN PLAIN\r\n", "AUTH PLAIN AGFubgBzM2NyZXQ=\r\n"},
        {"235 ok\r\n", kMailFrom}},
       Outcome::Running,
       ""},
      {"AUTH LOGIN when PLAIN is not offered",
       true,
       false,
       true,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250 AUTH LOGIN\r\n", "AUTH LOGIN\r\n"},
        {"334 VXNlcm5hbWU6\r\n", "YW5u\r\n"},
        {"334 UGFzc3dvcmQ6\r\n", "czNjcmV0\r\n"},
        {"235 ok\r\n", kMailFrom}},
       Outcome::Running,
       ""},
      {"no login without TLS to a server that is not loopback",
       false,
       false,
       true,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"}, {"250-mx\r\n250 AUTH PLAIN\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server offers no TLS (STARTTLS); the login is not sent in the clear"},
      {"a login in the clear on loopback",
       false,
       true,
       true,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250 AUTH PLAIN\r\n", "AUTH PLAIN AGFubgBzM2NyZXQ=\r\n"}},
       Outcome::Running,
       ""},
      {"a wrong password: the refusal is quoted without the password",
       true,
       false,
       true,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250 AUTH PLAIN\r\n", "AUTH PLAIN AGFubgBzM2NyZXQ=\r\n"},
        {"535 5.7.8 bad s3cret\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server refused the login: 535 5.7.8 bad ***"},
      {"no known login method",
       true,
       false,
       true,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"}, {"250-mx\r\n250 AUTH CRAM-MD5\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server offers no login this sender knows (AUTH PLAIN or LOGIN)"},
      {"a refused greeting",
       false,
       true,
       false,
       {{"554 go away\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server refused the connection: 554 go away"},
      {"a refused STARTTLS",
       false,
       true,
       false,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250 STARTTLS\r\n", "STARTTLS\r\n"},
        {"454 4.7.0 TLS not available\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server refused STARTTLS: 454 4.7.0 TLS not available"},
      {"a refused sender",
       false,
       true,
       false,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250 mx\r\n", kMailFrom},
        {"553 5.1.8 bad sender\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server refused the sender: 553 5.1.8 bad sender"},
      {"a refused recipient, in a multi-line reply",
       false,
       true,
       false,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250 mx\r\n", kMailFrom},
        {kSent, "RCPT TO:<bob@example.net>\r\n"},
        {"550-5.1.1 no such\r\n550 5.1.1 user\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server refused the recipient: 550 5.1.1 no such 5.1.1 user"},
      {"a refused DATA",
       false,
       true,
       false,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250 mx\r\n", kMailFrom},
        {kSent, "RCPT TO:<bob@example.net>\r\n"},
        {kSent, "DATA\r\n"},
        {"451 try later\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server refused the message: 451 try later"},
      {"a refused end of DATA",
       false,
       true,
       false,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250 mx\r\n", kMailFrom},
        {kSent, "RCPT TO:<bob@example.net>\r\n"},
        {kSent, "DATA\r\n"},
        {"354 go\r\n", kData},
        {"552 too big\r\n", "QUIT\r\n"}},
       Outcome::Failed,
       "the server refused the message: 552 too big"},
      {"garbage",
       false,
       true,
       false,
       {{"HTTP/1.1 400 Bad Request\r\n", ""}},
       Outcome::Failed,
       "the server's answer is not SMTP: \"HTTP/1.1 400 Bad Request\""},
      {"garbage that echoes the password",
       true,
       false,
       true,
       {{"220 mx\r\n", "EHLO [192.0.2.1]\r\n"},
        {"250-mx\r\n250 AUTH PLAIN\r\n", "AUTH PLAIN AGFubgBzM2NyZXQ=\r\n"},
        {"what is s3cret?\r\n", ""}},
       Outcome::Failed,
       "the server's answer is not SMTP: \"what is ***?\""},
      {"garbage with control characters is quoted harmlessly",
       false,
       true,
       false,
       {{"2\x1b[31m\r\n", ""}},
       Outcome::Failed,
       "the server's answer is not SMTP: \"2?[31m\""},
      {"an endless line",
       false,
       true,
       false,
       {{"220 " + std::string(5000, 'x'), ""}},
       Outcome::Failed,
       "a line of the server's answer is longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpDialogue dialogue(setup(c.tls, c.loopback, c.login));
    run(dialogue, c.talk);
    EXPECT_EQ(dialogue.outcome(), c.outcome);
    EXPECT_EQ(dialogue.failure(), c.failure);
  }
}

// The bytes C3 A9 are one letter in UTF-8. A server that offers 8BITMIME gets them unchanged,
// announced by BODY=8BITMIME; the other gets the ASCII form caf=C3=A9 in quoted-printable and a
// plain MAIL FROM.
TEST(SmtpDialogueTest, NonAsciiTextGoesAs8bitOnlyToA8bitmimeServer) {
  OutgoingMessage message = kMessage;
  message.text = "caf\xc3\xa9";
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "8BITMIME offered" : "8BITMIME not offered");
    SmtpDialogue::Setup s = setup(false, true, false);
    s.message = message;
    SmtpDialogue dialogue(std::move(s));
    dialogue.received("220 mx\r\n");
    // Drops the EHLO, so that the next output holds the MAIL command alone.
    dialogue.take_output();
    dialogue.received(offered ? "250-mx\r\n250 8BITMIME\r\n" : "250 mx\r\n");
    EXPECT_EQ(dialogue.take_output(), offered ? "MAIL FROM:<ann@example.org> BODY=8BITMIME\r\n"
                                              : "MAIL FROM:<ann@example.org>\r\n");
    // Three answers in one piece accept the sender, the recipient and DATA in turn, so the output
    // gathers RCPT TO, DATA and the whole message.
    dialogue.received("250 ok\r\n250 ok\r\n354 go\r\n");
    const std::string out = dialogue.take_output();
    // Searched for, as commands and headers stand before it. The encoding's name, the empty line
    // and the text form one string, which ties the declared encoding to the body.
    EXPECT_NE(out.find(offered ? "8bit\r\n\r\ncaf\xc3\xa9\r\n.\r\n"
                               : "quoted-printable\r\n\r\ncaf=C3=A9\r\n.\r\n"),
              std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace plx
