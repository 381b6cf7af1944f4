/*
 * Turns the program's arguments into ConsoleOptions with CLI11. Options are first registered on
 * the app: plain texts are bound straight to fields, the others go through callbacks that convert
 * the text and may refuse it. hostio::parse_arguments then does the parsing, and the rules between
 * options are checked last, when all values are known. A request for help or the version returns
 * early with the text in `shown`.
 */
#include "console/console_options.h"

#include <optional>

#include <CLI/CLI.hpp>

#include "hostio/mail_login.h"
#include "hostio/options.h"

namespace plx::console {

namespace {

constexpr char kUsage[] = "Usage: parlix-console [OPTIONS] < SCRIPT";

// Describes the command language to users, so it has to change together with read_command and with
// the lines Session prints. In this raw literal a closing parenthesis directly followed by a
// double quote would end the text.
constexpr char kAbout[] =
    R"(Drives one parlix control on a form through its dispatch interface. Reads one command a line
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
error NUMBER: DESCRIPTION; a line that cannot be read as  error 5: ...)";

// States the exit codes that scripts may rely on, so a change of a code belongs here too.
constexpr char kFooter[] =
    R"(Mail servers (QSMTPMAILSERVER, QPOPMAILSERVER) are names such as smtp://127.0.0.1:2525,
pop3://127.0.0.1:1110 or imaps://imap.example.org; see the README.
Exit codes: 0 done, 1 the form file or a setting could not be used, 2 bad command line.
)";

}  // namespace

ConsoleOptions parse_console_options(const std::vector<std::string>& args) {
  // The app keeps references to these fields, and the callbacks capture `o`, so it must live until
  // parsing is over. Options that are not given keep the defaults of ConsoleOptions.
  ConsoleOptions o;
  CLI::App app;
  app.name("parlix-console");
  // PARLIX_VERSION is joined to the name by the compiler, so it must be defined as a string
  // literal.
  hostio::set_conventions(app, kUsage, "parlix-console " PARLIX_VERSION);
  app.description(kAbout);
  app.footer(kFooter);
  app.add_option("--form", o.form_file, "start from the control saved in this form file")
      ->option_text("FILE");
  app.add_option("--local-ip", o.local_ip,
                 "the address to advertise in invitations (e.g. 127.0.0.1); an\n"
                 "IPv6 address goes into the key line (needs --link offer)")
      ->option_text("ADDR");
  app.add_option("--ca-file", o.ca_file,
                 "CA certificates (PEM) to trust besides the system's store, for\n"
                 "private mail servers such as parlix-maildrop")
      ->option_text("FILE");
  // A password among the arguments could be seen in the system's process list, so only the name is
  // taken here. The variable named in the help text is the one in kSmtpPasswordVariable; change
  // both together.
  app.add_option("--smtp-user", o.smtp_user,
                 "log in to the SMTP server as NAME; the password comes from\n"
                 "--smtp-password-file FILE or the environment variable\n"
                 "PARLIX_SMTP_PASSWORD, never from the command line")
      ->option_text("NAME");
  // Only the file's name is stored; reading the password is left to the user of the options.
  app.add_option("--smtp-password-file", o.smtp_password_file,
                 "read the SMTP password from the first line of FILE (yours\n"
                 "alone: chmod 600 FILE)")
      ->option_text("FILE");
  // The callback runs during parsing, so a mode is converted before the checks between options
  // look at o.login.
  app.add_option_function<std::string>(
         "--login", [&o](const std::string& value) { o.login = hostio::login_option(value); },
         "how the mail components log in: password, oauth2 (with OAuth 2.0\n"
         "access tokens from the token commands, no password sent) or auto\n"
         "(the default: a token where its command is set)")
      ->option_text("MODE");
  // Kept as a list of words and not as one string, because the command is run without a shell that
  // would split it.
  app.add_option_function<std::string>(
         "--token-command",
         [&o](const std::string& v) {
           o.token_command = hostio::command_words(v, "--token-command");
         },
         "the command that prints the access token of the mailbox, run\n"
         "without a shell before each login (e.g. a helper that runs the\n"
         "provider's device-code flow once, then prints a fresh token)")
      ->option_text("CMD");
  app.add_option_function<std::string>(
         "--smtp-token-command",
         [&o](const std::string& v) {
           o.smtp_token_command = hostio::command_words(v, "--smtp-token-command");
         },
         "likewise for the SMTP login (with --smtp-user); no SMTP password\n"
         "is asked for then")
      ->option_text("CMD");
  // parse_link_security gives nothing for an unknown word, which becomes a usage error: --link on
  // yields --link needs off, offer or require, not "on".
  app.add_option_function<std::string>(
         "--link",
         [&o](const std::string& value) {
           const std::optional<LinkSecurity> link = parse_link_security(value);
           if (!link) {
             throw hostio::UsageError("--link needs off, offer or require, not \"" + value + "\"");
           }
           o.link = *link;
         },
         "how the chat link is secured: off (the default: plain TCP),\n"
         "offer (TLS 1.3 keyed by the invitation when the other side takes\n"
         "it, else plain) or require (TLS 1.3 or no conversation); a line\n"
         "link SOCKET: secure link: ... or link SOCKET: plain link: ...\n"
         "tells which once a conversation is established")
      ->option_text("MODE");
  // Takes a word instead of being a bare flag, so that off can be spelled out as well.
  app.add_option_function<std::string>(
         "--map-port",
         [&o](const std::string& v) { o.map_port = hostio::on_or_off("map-port", v); },
         "ask the home router (PCP, NAT-PMP, UPnP IGD) to open port 4900\n"
         "for each invitation and invite at its outside address (default:\n"
         "off); lines  reach COMPONENT: TEXT  tell where it invited, and\n"
         "where a waiter connects")
      ->option_text("on|off");

  // Must follow all registrations above, since the app can recognise only the options it has been
  // given.
  const hostio::ParsedArguments parsed = hostio::parse_arguments(app, args);
  // Returns before the checks below, so help is shown even beside options that would not fit
  // together.
  if (!parsed.shown.empty()) {
    o.shown = parsed.shown;
    return o;
  }
  // Catches a script named as an argument: script.txt gives "unexpected argument script.txt
  // (commands come on standard input)".
  if (!parsed.words.empty()) {
    throw hostio::UsageError("unexpected argument " + parsed.words.front() +
                             " (commands come on standard input)");
  }
  // Checked after parsing, so the two options may come in either order.
  if (!o.smtp_password_file.empty() && o.smtp_user.empty()) {
    throw hostio::UsageError("--smtp-password-file needs --smtp-user");
  }
  if (!o.smtp_token_command.empty() && o.smtp_user.empty()) {
    throw hostio::UsageError("--smtp-token-command needs --smtp-user");
  }
  // OAuth 2.0 logs in with a token, so an SMTP user then needs a command that supplies one. The
  // automatic mode passes without it, and so does oauth2 when no SMTP user is given.
  if (o.login == MailLogin::oauth2 && !o.smtp_user.empty() && o.smtp_token_command.empty()) {
    throw hostio::UsageError("--login oauth2 with --smtp-user needs --smtp-token-command");
  }
  return o;
}

}  // namespace plx::console
