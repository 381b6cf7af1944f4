/*
 * Turns the arguments of parlix-maildrop into a CommandLine. The options are declared on a CLI11
 * app whose bindings and callbacks write straight into the result while hostio parses. After that
 * the outcome is sorted into showing a text, adding a user or running the drop, leftover words are
 * refused, and places not given are derived from the home directories passed in. Errors from the
 * parser are turned into MailDropError, the type the caller catches. Nothing here touches the file
 * system or the environment.
 */
#include "command_line.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

#include "hostio/options.h"

namespace plx::maildrop::app {

namespace {

constexpr char kUsage[] =
    "Usage: parlix-maildrop [OPTIONS]\n"
    "   or: parlix-maildrop add-user NAME [--directory DIR] [--users FILE]";

constexpr char kAbout[] =
    "A small mail service for trying parlix on one machine or a small LAN: SMTP in, POP3 out,\n"
    "one Maildir per user, TLS with a certificate it is given or makes for itself. It accepts\n"
    "mail only for its own users and relays nothing.";

constexpr char kFooter[] =
    "PORT 0 lets the system pick (the start lines say which); \"off\" turns the listener off.\n"
    "Lines of a message are at most 998 octets and command lines 4094, line ends not counted.\n"
    "A client trusts the self-made certificate by naming DIR/tls/cert.pem as its CA file.\n"
    "Stop the drop with Ctrl-C or SIGTERM. Under systemd (NOTIFY_SOCKET set) it tells the\n"
    "service manager when its ports are open.\n"
    "Exit codes: 0 stopped or done, 1 it failed, 2 the command line is wrong.\n";

// Reads a whole decimal number. strtoul alone is too lenient: it takes "-1" and wraps it to a huge
// value, and it stops quietly at the "s" of "30s", hence the checks on the first character and on
// `end`. A number too large for the type comes back as the largest unsigned long, which exceeds
// `max` and is refused the same way: "70000" fails for a port because 70000 > 65535.
unsigned long number(const std::string& option, const std::string& text, unsigned long max) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || value > max) {
    throw MailDropError(option + " needs a number from 0 to " + std::to_string(max) + ", not \"" +
                        text + "\"");
  }
  return value;
}

// An option whose value is a number from 0 to `max`, handed to `set`.
template <typename Set>
void number_option(CLI::App& app, const std::string& name, const char* value_name,
                   unsigned long max, const char* help, Set set) {
  // Registered as a string option so that number() words the error and CLI11 does not. The name,
  // the limit and the setter are captured by value because the callback runs during parsing, long
  // after this function has returned.
  app.add_option_function<std::string>(
         name, [name, max, set](const std::string& v) { set(number(name, v, max)); }, help)
      ->option_text(value_name);
}

void port_option(CLI::App& app, const std::string& name, std::optional<std::uint16_t>& into,
                 const char* help) {
  app.add_option_function<std::string>(
         name,
         [name, &into](const std::string& v) {
           // "off" empties the port, which means no listener, while "0" is stored as a real value,
           // which means a port the system picks. The cast loses nothing, as number() has already
           // refused anything above 65535.
           into = v == "off" ? std::nullopt
                             : std::optional<std::uint16_t>(
                                   static_cast<std::uint16_t>(number(name, v, 65535)));
         },
         help)
      ->option_text("PORT");
}

// Where the drop keeps its things; both the drop and add-user take these.
void add_place_options(CLI::App& app, CommandLine& cl) {
  // Called for the main app and again for add-user. Both registrations write to the same fields of
  // cl, so the code after parsing need not know on which of the two an option was given.
  app.add_option("--directory", cl.directory,
                 "mail (DIR/mail), users (DIR/users) and the certificate\n"
                 "(DIR/tls); default $XDG_DATA_HOME/parlix-maildrop, else\n"
                 "~/.local/share/parlix-maildrop")
      ->option_text("DIR");
  app.add_option_function<std::string>(
         "--users",
         [&cl](const std::string& v) {
           // The flag is kept because users_file is filled with a default later and could then no
           // longer be told from a named file. The program requires a named file to exist before a
           // run, but lets the default one be missing.
           cl.users_file = v;
           cl.users_file_given = true;
         },
         "the users file instead of DIR/users")
      ->option_text("FILE");
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, const std::string& home,
                               const std::string& data_home) {
  using std::chrono::seconds;
  CommandLine cl;
  // The options below hold references into cl and o, so cl must stay where it is until parsing is
  // done.
  Options& o = cl.options;
  // Set before parsing, so a port option that is not given leaves its default in place.
  o.smtp_port = 2525;
  o.pop3_port = 1110;
  o.smtps_port = 4465;
  o.pop3s_port = 1995;

  CLI::App app;
  app.name("parlix-maildrop");
  hostio::set_conventions(app, kUsage, "parlix-maildrop " PARLIX_VERSION);
  app.description(kAbout);
  app.footer(kFooter);
  add_place_options(app, cl);
  app.add_option("--listen", o.listen_address,
                 "numeric address to listen on (default 127.0.0.1); any other\n"
                 "address lets other machines in")
      ->option_text("ADDRESS");
  port_option(app, "--smtp-port", o.smtp_port, "SMTP with STARTTLS (default 2525)");
  port_option(app, "--pop3-port", o.pop3_port, "POP3 with STLS (default 1110)");
  port_option(app, "--smtps-port", o.smtps_port, "SMTP over TLS from the start (default 4465)");
  port_option(app, "--pop3s-port", o.pop3s_port, "POP3 over TLS from the start (default 1995)");
  app.add_option("--certificate", o.certificate_file,
                 "a certificate chain (PEM) to use instead of the one the drop\n"
                 "makes for itself")
      ->option_text("FILE");
  app.add_option("--key", o.key_file, "the private key (PEM) of --certificate")
      ->option_text("FILE");
  app.add_option("--certificate-name", o.certificate_names,
                 "another host name or address for the certificate the drop\n"
                 "makes (it holds localhost, 127.0.0.1, ::1, the listen address\n"
                 "and this machine's name); may be given more than once")
      ->option_text("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--host-name", o.host_name, "the name in greetings (default: this machine's name)")
      ->option_text("NAME");
  // The limit 1ul << 40 is 1099511627776 octets, or 1 TiB, and relies on an unsigned long of 64
  // bits.
  number_option(app, "--max-message-size", "N", 1ul << 40,
                "largest message accepted, in octets (default 10485760)",
                [&o](unsigned long v) { o.max_message_size = v; });
  // The options in seconds share a limit of 86400, which is one day.
  number_option(app, "--idle-timeout", "SECONDS", 86400,
                "a client that finishes no line this long after the last is\n"
                "disconnected (default 300)",
                [&o](unsigned long v) { o.idle_timeout = seconds(v); });
  number_option(app, "--line-timeout", "SECONDS", 86400,
                "a line must be whole this long after its first byte\n(default 30)",
                [&o](unsigned long v) { o.line_timeout = seconds(v); });
  number_option(app, "--handshake-timeout", "SECONDS", 86400,
                "a TLS handshake must be done this long after it began\n(default 10)",
                [&o](unsigned long v) { o.handshake_timeout = seconds(v); });
  number_option(app, "--max-connections", "N", 100000,
                "connections served at once, all ports together (default 64)",
                [&o](unsigned long v) { o.max_connections = v; });
  number_option(app, "--max-connections-per-address", "N", 100000,
                "of those, how many one client address may hold (default 8)",
                [&o](unsigned long v) { o.max_connections_per_address = v; });
  number_option(app, "--login-delay", "SECONDS", 86400,
                "after a failed login, the next from that address waits this\n"
                "long, doubled with each further failure (default 1)",
                [&o](unsigned long v) { o.login_delay = seconds(v); });
  number_option(app, "--max-login-delay", "SECONDS", 86400, "up to this (default 30)",
                [&o](unsigned long v) { o.max_login_delay = seconds(v); });
  number_option(app, "--login-delay-addresses", "N", 1000000,
                "addresses with failed logins remembered (default 4096)",
                [&o](unsigned long v) { o.login_delay_addresses = v; });
  app.add_flag("--in-memory", cl.in_memory,
               "keep mailboxes and the certificate in memory (lost at exit)");
  app.add_flag("--quiet", cl.quiet, "no log lines on standard error");

  CLI::App* add_user =
      app.add_subcommand("add-user",
                         "add a user, or change its password; the password is asked for (not\n"
                         "shown), or read as one line from standard input");
  hostio::set_conventions(
      *add_user, "Usage: parlix-maildrop add-user NAME [--directory DIR] [--users FILE]", "");
  add_user->footer("The drop's own options: parlix-maildrop --help");
  // A name without dashes makes this a positional argument. It is not marked as required; its
  // absence is reported after parsing, in this program's own words.
  add_user->add_option("NAME", cl.user, "the user's name: 1 to 64 of A-Z a-z 0-9 . _ -")
      ->option_text(" ");
  add_place_options(*add_user, cl);

  hostio::ParsedArguments parsed;
  try {
    parsed = hostio::parse_arguments(app, args);
  } catch (const hostio::UsageError& e) {
    const std::string what = e.what();
    constexpr std::string_view kUnknown = "unknown option ";
    // After add-user, an option of the drop itself is unknown, and a bare "unknown option" would
    // puzzle someone who has seen it in the main help. The prefix is cut off to get at the option:
    // "unknown option --listen" leaves "--listen". This depends on the wording in hostio; with
    // another wording the message is passed on as it came.
    if (add_user->parsed() && what.rfind(kUnknown, 0) == 0) {
      throw MailDropError("add-user takes only --directory and --users, not \"" +
                          what.substr(kUnknown.size()) + "\"");
    }
    throw MailDropError(what);
  }
  // Handled before the checks below, so that `add-user --help` works without a name.
  if (!parsed.shown.empty()) {
    cl.action = CommandLine::Action::Show;
    cl.shown = parsed.shown;
    return cl;
  }
  if (add_user->parsed()) {
    cl.action = CommandLine::Action::AddUser;
    if (cl.user.empty()) {
      throw MailDropError("add-user needs the user's name: parlix-maildrop add-user NAME");
    }
  }
  // Words that no positional argument took. In `add-user bob carol`, NAME takes "bob" and "carol"
  // is left over; without a subcommand any plain word, such as "serve", ends up here.
  if (!parsed.words.empty()) {
    throw MailDropError("unexpected argument \"" + parsed.words.front() + "\"");
  }
  // --directory comes first, then $XDG_DATA_HOME, then $HOME: with "/home/u" and "/data" the
  // result is "/data/parlix-maildrop". This runs with --in-memory too, because the default users
  // file still lies in this directory.
  if (cl.directory.empty()) {
    if (!data_home.empty()) {
      cl.directory = data_home + "/parlix-maildrop";
    } else if (!home.empty()) {
      cl.directory = home + "/.local/share/parlix-maildrop";
    } else {
      throw MailDropError("no HOME to put the mail drop's directory in: give --directory DIR");
    }
  }
  if (cl.users_file.empty()) cl.users_file = cl.directory + "/users";
  // An empty directory in the options goes with keeping mail and certificate in memory;
  // cl.directory itself stays set.
  if (!cl.in_memory) o.directory = cl.directory;
  return cl;
}

}  // namespace plx::maildrop::app
