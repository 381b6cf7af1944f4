#include "console/console_options.h"

#include "hostio/mail_login.h"
#include "hostio/options.h"

namespace plx::console {

ConsoleOptions parse_console_options(const std::vector<std::string>& args) {
  const hostio::ParsedOptions parsed = hostio::parse_options(args, {{"form", true},
                                                                    {"local-ip", true},
                                                                    {"ca-file", true},
                                                                    {"smtp-user", true},
                                                                    {"smtp-password-file", true},
                                                                    {"login", true},
                                                                    {"token-command", true},
                                                                    {"smtp-token-command", true},
                                                                    {"link", true},
                                                                    {"map-port", true},
                                                                    {"help", false},
                                                                    {"version", false}});
  if (!parsed.positional.empty()) {
    throw hostio::UsageError("unexpected argument " + parsed.positional.front() +
                             " (commands come on standard input)");
  }
  ConsoleOptions o;
  for (const auto& [name, value] : parsed.options) {
    if (name == "form") o.form_file = value;
    if (name == "local-ip") o.local_ip = value;
    if (name == "ca-file") o.ca_file = value;
    if (name == "smtp-user") o.smtp_user = value;
    if (name == "smtp-password-file") o.smtp_password_file = value;
    if (name == "login") {
      const std::optional<MailLogin> login = hostio::parse_mail_login(value);
      if (!login) {
        throw hostio::UsageError("--login needs password, oauth2 or auto, not \"" + value + "\"");
      }
      o.login = *login;
    }
    if (name == "token-command") o.token_command = hostio::command_words(value, "--token-command");
    if (name == "smtp-token-command") {
      o.smtp_token_command = hostio::command_words(value, "--smtp-token-command");
    }
    if (name == "link") {
      const std::optional<LinkSecurity> link = parse_link_security(value);
      if (!link) {
        throw hostio::UsageError("--link needs off, offer or require, not \"" + value + "\"");
      }
      o.link = *link;
    }
    if (name == "map-port") o.map_port = hostio::on_or_off(name, value);
    if (name == "help") o.help = true;
    if (name == "version") o.version = true;
  }
  if (!o.smtp_password_file.empty() && o.smtp_user.empty()) {
    throw hostio::UsageError("--smtp-password-file needs --smtp-user");
  }
  if (!o.smtp_token_command.empty() && o.smtp_user.empty()) {
    throw hostio::UsageError("--smtp-token-command needs --smtp-user");
  }
  if (o.login == MailLogin::oauth2 && !o.smtp_user.empty() && o.smtp_token_command.empty()) {
    throw hostio::UsageError("--login oauth2 with --smtp-user needs --smtp-token-command");
  }
  return o;
}

std::string console_help() {
  return R"(usage: parlix-console [OPTIONS] < SCRIPT

Drives one parlix control on a form through its dispatch interface. Reads one command a line
from standard input while the control runs; writes one line per result or event, UTF-8.

Commands:
  NAME = VALUE          set a property (Font by reference)          -> ok
  ? NAME                read a property                             -> = VALUE
  NAME [ARG, ...]       call a method (or NAME(ARG, ...))           -> ok | = VALUE
  save FILE             write the form file
  load FILE             replace the control by one read from FILE
  size W H              have the container size the control (twips) -> = W H
  design FILE           write the design page (HTML) to FILE
  wait MS               let MS milliseconds pass; events print meanwhile
  quit                  end (so does the end of input); exit code 0
NAME is a member name in any case, or #DISPID in decimal (#1745027076) or hex (#&H68030004).
VALUE is "JSON text", an integer (12, &H8000000D), a decimal (2.5), True, False, Empty,
Font("Arial", 10, Bold) or Nothing. Events print as  event NAME(ARG, ...); failures as
error NUMBER: DESCRIPTION; a line that cannot be read as  error 5: ...

Options:
  --form FILE                start from the control saved in this form file
  --local-ip ADDR            the address to advertise in invitations (e.g. 127.0.0.1); an
                             IPv6 address goes into the key line (needs --link offer)
  --ca-file FILE             CA certificates (PEM) to trust besides the system's store, for
                             private mail servers such as parlix-maildrop
  --smtp-user NAME           log in to the SMTP server as NAME; the password comes from
                             --smtp-password-file FILE or the environment variable
                             PARLIX_SMTP_PASSWORD, never from the command line
  --smtp-password-file FILE  read the SMTP password from the first line of FILE
  --login MODE               how the mail components log in: password, oauth2 (with OAuth 2.0
                             access tokens from the token commands, no password sent) or auto
                             (the default: a token where its command is set)
  --token-command CMD        the command that prints the access token of the mailbox, run
                             without a shell before each login (e.g. a helper that runs the
                             provider's device-code flow once, then prints a fresh token)
  --smtp-token-command CMD   likewise for the SMTP login (with --smtp-user); no SMTP password
                             is asked for then
  --link MODE                how the chat link is secured: off (the default: plain TCP),
                             offer (TLS 1.3 keyed by the invitation when the other side takes
                             it, else plain) or require (TLS 1.3 or no conversation); a line
                             link SOCKET: secure link: ... or link SOCKET: plain link: ...
                             tells which once a conversation is established
  --map-port on|off          ask the home router (PCP, NAT-PMP, UPnP IGD) to open port 4900
                             for each invitation and invite at its outside address (default:
                             off); lines  reach COMPONENT: TEXT  tell where it invited, and
                             where a waiter connects
  --help                     show this text
  --version                  show the version

Mail servers (QSMTPMAILSERVER, QPOPMAILSERVER) are names such as smtp://127.0.0.1:2525 or
pop3://127.0.0.1:1110; see the README.
Exit codes: 0 done, 1 the form file or a setting could not be used, 2 bad command line.
)";
}

}  // namespace plx::console
