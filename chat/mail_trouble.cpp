/*
 * Turns a failed mail request into a hint for the user and a decision whether to try again. The
 * role and the server setting first give the protocol with its usual schemes and ports. Failures
 * that a wrong scheme or port can cause are then compared with what the user wrote, and a mismatch
 * returns at once as permanent, with the corrected setting in the hint. What remains keeps the
 * verdict of is_transient and gets a hint by its kind.
 */
#include "chat/mail_trouble.h"

#include <variant>

#include "mail/server_name.h"

namespace plx::chat {
namespace {

using Kind = MailFailure::Kind;

struct Protocol {
  MailProtocol protocol;
  const char* plain;   // the scheme that starts plain and upgrades with STARTTLS
  const char* secure;  // the scheme of TLS from the first byte
  std::uint16_t plain_port, secure_port;
  // The command line option that holds the server; IMAP and POP3 share --pop.
  const char* option;
};

// A call is SMTP whatever the server text says; only for a wait does the text choose between IMAP
// and POP3.
Protocol protocol_of(Role role, const std::string& server) {
  if (role == Role::Call) return {MailProtocol::Smtp, "smtp", "smtps", 587, 465, "--smtp"};
  if (names_imap(server)) return {MailProtocol::Imap, "imap", "imaps", 143, 993, "--pop"};
  return {MailProtocol::Pop3, "pop3", "pop3s", 110, 995, "--pop"};
}

// SMTP has two ports that start plain, 587 and 25, but the table holds one, so 25 is added here.
bool is_upgrade_port(const Protocol& p, std::uint16_t port) {
  return port == p.plain_port || (p.protocol == MailProtocol::Smtp && port == 25);
}

// A colon inside the host marks an IPv6 address, which needs brackets to keep the port apart: host
// ::1 with port 110 gives [::1]:110.
std::string host_port(const ServerName& s) {
  const bool v6 = s.host.find(':') != std::string::npos;
  return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

// A failure of the connection or of the first bytes, which a wrong scheme or port causes.
bool early_failure(Kind k) {
  return k == Kind::tls_failed || k == Kind::not_mail || k == Kind::dropped;
}

}  // namespace

MailTrouble mail_trouble(const MailFailure& failure, Role role, const std::string& server,
                         const std::string& ca_file) {
  const Protocol p = protocol_of(role, server);
  const Kind kind = failure.kind;
  MailTrouble t{is_transient(kind), {}};
  const auto parsed = parse_server_name(server, p.protocol);
  // Null when the setting does not parse; the scheme and port checks are then skipped and the kind
  // alone picks the hint.
  const ServerName* name = std::get_if<ServerName>(&parsed);
  const bool has_scheme = server.find("://") != std::string::npos;

  if (name && early_failure(kind)) {
    const std::string where = host_port(*name);
    if (!has_scheme && name->implicit_tls) {
      t.transient = false;
      t.hint = "`" + where +
               "` without a scheme means TLS from the first byte; for STARTTLS write `" + p.plain +
               "://" + where + "`";
      return t;
    }
    if (name->implicit_tls && is_upgrade_port(p, name->port)) {
      t.transient = false;
      t.hint = std::string(p.secure) + ":// speaks TLS from the first byte, but port " +
               std::to_string(name->port) + " starts plain (STARTTLS): write `" + p.plain + "://" +
               where + "`";
      return t;
    }
    if (!name->implicit_tls && name->port == p.secure_port) {
      t.transient = false;
      t.hint = "port " + std::to_string(name->port) + " speaks TLS from the first byte: write `" +
               p.secure + "://" + where + "`";
      return t;
    }
  }
  const std::string option = p.option;
  // Has no default, so a compiler that warns about unhandled enumerators points here when a Kind
  // is added. The kinds that just break leave the hint empty.
  switch (kind) {
    case Kind::setting:
      break;
    case Kind::unknown_server:
      t.hint = "check the server's name in " + option;
      break;
    case Kind::login_refused:
      t.hint = role == Role::Wait
                   ? "check --user and the password (--password-file, PARLIX_PASSWORD); some "
                     "providers want an app password or --login oauth2"
                   : "check --smtp-user and the SMTP password (--smtp-password-file, "
                     "PARLIX_SMTP_PASSWORD); some providers want an app password or --login "
                     "oauth2";
      break;
    case Kind::recipient_refused:
      t.hint = "check the address you call";
      break;
    case Kind::untrusted_certificate:
      t.hint = ca_file.empty()
                   ? "for a private server give its CA with `--ca-file`"
                   : "the certificate is not signed by a CA of " + ca_file +
                         " or the system's, or it names another host than the one in " + option;
      break;
    case Kind::tls_failed:
      t.hint = "is that the server's TLS port? check the port and scheme in " + option;
      break;
    case Kind::no_tls:
      t.hint = std::string("use the server's TLS port (") + p.secure + "://HOST) or one that " +
               "offers STARTTLS; a password is never sent in the clear";
      break;
    case Kind::not_mail:
      t.hint = "is that the right port? check " + option;
      break;
    case Kind::refused:
      break;
    case Kind::unreachable:
      t.hint = "is the server running, and are its name and port in " + option + " right?";
      break;
    case Kind::dropped:
      t.hint = "the connection to the server broke off or an answer did not come in time";
      break;
    case Kind::busy:
      t.hint = "the server is busy or limits how often you may log in";
      break;
  }
  return t;
}

}  // namespace plx::chat
