/*
 * Runs mail_trouble over a table of failures, each with a role and a server as a user would type
 * it, and checks the retry decision and a part of the hint. The first rows pair schemes and ports
 * that do not fit, which must end the retries; the later ones reach the hints chosen by kind
 * alone.
 */
#include "chat/mail_trouble.h"

#include <gtest/gtest.h>

namespace plx::chat {
namespace {

using Kind = MailFailure::Kind;

TEST(MailTroubleTest, TheCommonMistakesGetAHintAndEndOrAreTriedAgain) {
  struct Case {
    const char* name;
    Kind kind;
    Role role;
    const char* server;
    const char* ca_file;
    bool transient;
    const char* hint;  // a part of it; "" for none
  };
  const Case kCases[] = {
      {"no scheme, plain server", Kind::tls_failed, Role::Wait, "127.0.0.1:1110", "", false,
       "`127.0.0.1:1110` without a scheme means TLS from the first byte; for STARTTLS write "
       "`pop3://127.0.0.1:1110`"},
      {"no scheme, nothing said", Kind::dropped, Role::Wait, "127.0.0.1:1110", "", false,
       "without a scheme"},
      {"no scheme, refused", Kind::unreachable, Role::Wait, "127.0.0.1:1111", "", true,
       "is the server running"},
      {"pop3s on 110", Kind::tls_failed, Role::Wait, "pop3s://pop.test:110", "", false,
       "write `pop3://pop.test:110`"},
      {"smtp on 465", Kind::dropped, Role::Call, "smtp://smtp.test:465", "", false,
       "write `smtps://smtp.test:465`"},
      {"imap server", Kind::tls_failed, Role::Wait, "imaps://imap.test:143", "", false,
       "write `imap://imap.test:143`"},
      {"dropped on a fitting port", Kind::dropped, Role::Wait, "pop3s://pop.test", "", true,
       "broke off"},
      {"untrusted", Kind::untrusted_certificate, Role::Wait, "pop3://127.0.0.1:1110", "", false,
       "for a private server give its CA with `--ca-file`"},
      {"untrusted with a CA", Kind::untrusted_certificate, Role::Call, "smtp://s.test", "/ca.pem",
       false, "not signed by a CA of /ca.pem"},
      {"login", Kind::login_refused, Role::Wait, "pop3s://p.test", "", false, "check --user"},
      {"smtp login", Kind::login_refused, Role::Call, "smtps://s.test", "", false,
       "check --smtp-user"},
      {"recipient", Kind::recipient_refused, Role::Call, "smtps://s.test", "", false,
       "the address you call"},
      {"busy", Kind::busy, Role::Call, "smtps://s.test", "", true, "busy"},
      {"setting", Kind::setting, Role::Wait, "pop3s://p.test", "", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const MailTrouble t = mail_trouble({c.kind, "x"}, c.role, c.server, c.ca_file);
    EXPECT_EQ(t.transient, c.transient);
    // Every string contains the empty one, so a search could not prove that there is no hint; this
    // case needs an exact comparison.
    if (*c.hint == '\0') {
      EXPECT_EQ(t.hint, "");
    } else {
      EXPECT_NE(t.hint.find(c.hint), std::string::npos) << t.hint;
    }
  }
}

}  // namespace
}  // namespace plx::chat
