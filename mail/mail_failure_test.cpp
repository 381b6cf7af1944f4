/*
 * Runs classify_mail_failure() over a table of status texts and compares the kind it returns with
 * the one each row names. The rows go through the function's branches in turn: the texts about
 * settings, which carry no host; the lookup, time-out and TLS texts, where a later part of the
 * text picks between two kinds; the refusals, where the server's quoted words matter; and the
 * fallback. Each call is independent of the others, so the rows can stand in any order.
 */
#include "mail/mail_failure.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

using Kind = MailFailure::Kind;

// Several rows differ from a neighbour in one detail, which is the detail that decides. "454"
// after "the server refused the login" gives busy because the reply code is looked at before what
// was refused, while "-ERR [AUTH]" leaves it at login_refused. A refused connection is busy with
// "421" and refused with "554", as a leading 5 rules out the busy greeting.
TEST(MailFailureTest, EachTextOfTheComponentsHasItsKind) {
  struct Case {
    const char* name;
    // The whole text, host included: for "::1: could not connect: ..." the first colon followed by
    // a blank is the one at index 3, so "::1" is cut off as the host.
    const char* status;
    Kind kind;
  };
  const Case kCases[] = {
      {"no user name", "the user name is not set", Kind::setting},
      {"bad server name", "the POP3 server name is not valid: \"a b\"", Kind::setting},
      {"bad recipient", "the recipient address is not an e-mail address: \"x\"", Kind::setting},
      {"no token command", "no token command is set for the OAuth 2.0 login", Kind::setting},
      {"unknown name", "nosuch.test: could not find the server: Host not found (authoritative)",
       Kind::unknown_server},
      {"name server down",
       "pop.test: could not find the server: Host not found (non-authoritative), try again later",
       Kind::unreachable},
      {"refused", "127.0.0.1: could not connect: Connection refused", Kind::unreachable},
      {"ipv6 host", "::1: could not connect: Connection refused", Kind::unreachable},
      {"connect time-out", "pop.test: time-out after 30 s connecting", Kind::unreachable},
      {"answer time-out", "pop.test: time-out after 60 s waiting for the greeting", Kind::dropped},
      {"tls time-out", "pop.test: time-out after 30 s in the TLS handshake", Kind::dropped},
      {"untrusted", "127.0.0.1: TLS failed: certificate verify failed (SSL routines)",
       Kind::untrusted_certificate},
      {"plain port", "127.0.0.1: TLS failed: wrong version number (SSL routines)",
       Kind::tls_failed},
      {"closed", "pop.test: the server closed the connection while waiting for STAT",
       Kind::dropped},
      {"reset", "pop.test: the connection failed while sending: Connection reset by peer",
       Kind::dropped},
      {"no STLS",
       "pop.test: the server offers no TLS (STLS); the password is not sent in the clear",
       Kind::no_tls},
      {"not POP3", "pop.test: the server's answer is not POP3: \"220 smtp\"", Kind::not_mail},
      {"login", "pop.test: the server refused the login: -ERR [AUTH] invalid password",
       Kind::login_refused},
      {"token", "imap.test: the server refused the access token: NO invalid", Kind::login_refused},
      {"login in use", "pop.test: the server refused the login: -ERR [IN-USE] mailbox locked",
       Kind::busy},
      {"smtp login for now", "smtp.test: the server refused the login: 454 4.7.0 try later",
       Kind::busy},
      {"recipient", "smtp.test: the server refused the recipient: 550 5.1.1 no such user",
       Kind::recipient_refused},
      {"recipient for now", "smtp.test: the server refused the recipient: 450 4.2.1 rate limit",
       Kind::busy},
      {"greeting busy", "smtp.test: the server refused the connection: 421 too many connections",
       Kind::busy},
      {"greeting barred", "smtp.test: the server refused the connection: 554 no service",
       Kind::refused},
      {"message", "smtp.test: the server refused the message: 552 too big", Kind::refused},
      {"imap bye", "imap.test: the server ended the session: BYE shutting down", Kind::dropped},
      // The server's words follow the components' own and cannot pass for them.
      {"server words quoted",
       "pop.test: the server refused the login: -ERR could not connect: Connection refused",
       Kind::login_refused},
      {"anything else", "pop.test: a line of the server's answer is longer than 4096 bytes",
       Kind::refused},
  };
  for (const Case& c : kCases) {
    // Names the row in a failure's output, as the expectation below is the same line for every
    // row.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so that one wrong row does not hide the ones after it.
    EXPECT_EQ(classify_mail_failure(c.status), c.kind);
  }
}

}  // namespace
}  // namespace plx
