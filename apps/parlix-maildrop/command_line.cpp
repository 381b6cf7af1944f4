#include "command_line.h"

#include <cstdlib>

namespace plx::maildrop::app {

const char kUsage[] =
    "usage: parlix-maildrop [options]            run the mail drop\n"
    "       parlix-maildrop add-user NAME [--directory DIR] [--users FILE]\n"
    "                                            add a user, or change its password; the\n"
    "                                            password is asked for (not shown), or read\n"
    "                                            as one line from standard input\n"
    "       parlix-maildrop --help\n"
    "\n"
    "A small mail service for trying parlix on one machine or a small LAN: SMTP in, POP3 out,\n"
    "one Maildir per user, TLS with a certificate it is given or makes for itself. It accepts\n"
    "mail only for its own users and relays nothing.\n"
    "\n"
    "options:\n"
    "  --directory DIR          mail (DIR/mail), users (DIR/users) and the certificate\n"
    "                           (DIR/tls); default $XDG_DATA_HOME/parlix-maildrop, else\n"
    "                           ~/.local/share/parlix-maildrop\n"
    "  --users FILE             the users file instead of DIR/users\n"
    "  --listen ADDRESS         numeric address to listen on (default 127.0.0.1); any other\n"
    "                           address lets other machines in\n"
    "  --smtp-port PORT         SMTP with STARTTLS (default 2525)\n"
    "  --pop3-port PORT         POP3 with STLS (default 1110)\n"
    "  --smtps-port PORT        SMTP over TLS from the start (default 4465)\n"
    "  --pop3s-port PORT        POP3 over TLS from the start (default 1995)\n"
    "                           PORT 0 lets the system pick (the start lines say which);\n"
    "                           \"off\" turns the listener off\n"
    "  --certificate FILE       a certificate chain (PEM) to use instead of the one the drop\n"
    "  --key FILE               makes for itself; its private key (PEM)\n"
    "  --certificate-name NAME  another host name or address for the certificate the drop\n"
    "                           makes (it holds localhost, 127.0.0.1, ::1, the listen address\n"
    "                           and this machine's name); may be given more than once\n"
    "  --host-name NAME         the name in greetings (default: this machine's name)\n"
    "  --max-message-size N     largest message accepted, in octets (default 10485760)\n"
    "  --idle-timeout SECONDS   a client that finishes no line this long after the last is\n"
    "                           disconnected (default 300)\n"
    "  --line-timeout SECONDS   a line must be whole this long after its first byte\n"
    "                           (default 30)\n"
    "  --handshake-timeout SECONDS\n"
    "                           a TLS handshake must be done this long after it began\n"
    "                           (default 10)\n"
    "  --max-connections N      connections served at once, all ports together (default 64)\n"
    "  --max-connections-per-address N\n"
    "                           of those, how many one client address may hold (default 8)\n"
    "  --login-delay SECONDS    after a failed login, the next from that address waits this\n"
    "                           long, doubled with each further failure (default 1)\n"
    "  --max-login-delay SECONDS\n"
    "                           up to this (default 30)\n"
    "  --login-delay-addresses N\n"
    "                           addresses with failed logins remembered (default 4096)\n"
    "  --in-memory              keep mailboxes and the certificate in memory (lost at exit)\n"
    "  --quiet                  no log lines on standard error\n"
    "  --help                   this text\n"
    "\n"
    "Lines of a message are at most 998 octets and command lines 4094, line ends not counted.\n"
    "A client trusts the self-made certificate by naming DIR/tls/cert.pem as its CA file.\n"
    "Stop the drop with Ctrl-C or SIGTERM.\n";

namespace {

unsigned long number(const std::string& option, const std::string& text, unsigned long max) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || value > max) {
    throw MailDropError(option + " needs a number from 0 to " + std::to_string(max) + ", not \"" +
                        text + "\"");
  }
  return value;
}

std::optional<std::uint16_t> port(const std::string& option, const std::string& text) {
  if (text == "off") return std::nullopt;
  return static_cast<std::uint16_t>(number(option, text, 65535));
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, const std::string& home,
                               const std::string& data_home) {
  CommandLine cl;
  Options& o = cl.options;
  o.smtp_port = 2525;
  o.pop3_port = 1110;
  o.smtps_port = 4465;
  o.pop3s_port = 1995;
  std::size_t i = 0;
  if (!args.empty() && args[0] == "add-user") {
    cl.action = CommandLine::Action::AddUser;
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) {
      throw MailDropError("add-user needs the user's name: parlix-maildrop add-user NAME");
    }
    cl.user = args[1];
    i = 2;
  }
  auto value = [&](const std::string& option) -> std::string {
    if (i + 1 >= args.size()) throw MailDropError(option + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool adding = cl.action == CommandLine::Action::AddUser;
    if (a == "--help" || a == "-h") {
      cl.action = CommandLine::Action::Help;
      return cl;
    } else if (a == "--directory") {
      cl.directory = value(a);
    } else if (a == "--users") {
      cl.users_file = value(a);
      cl.users_file_given = true;
    } else if (adding) {
      throw MailDropError("add-user takes only --directory and --users, not \"" + a + "\"");
    } else if (a == "--listen") {
      o.listen_address = value(a);
    } else if (a == "--smtp-port") {
      o.smtp_port = port(a, value(a));
    } else if (a == "--pop3-port") {
      o.pop3_port = port(a, value(a));
    } else if (a == "--smtps-port") {
      o.smtps_port = port(a, value(a));
    } else if (a == "--pop3s-port") {
      o.pop3s_port = port(a, value(a));
    } else if (a == "--certificate") {
      o.certificate_file = value(a);
    } else if (a == "--key") {
      o.key_file = value(a);
    } else if (a == "--certificate-name") {
      o.certificate_names.push_back(value(a));
    } else if (a == "--host-name") {
      o.host_name = value(a);
    } else if (a == "--max-message-size") {
      o.max_message_size = number(a, value(a), 1ul << 40);
    } else if (a == "--idle-timeout") {
      o.idle_timeout = std::chrono::seconds(number(a, value(a), 86400));
    } else if (a == "--line-timeout") {
      o.line_timeout = std::chrono::seconds(number(a, value(a), 86400));
    } else if (a == "--handshake-timeout") {
      o.handshake_timeout = std::chrono::seconds(number(a, value(a), 86400));
    } else if (a == "--login-delay") {
      o.login_delay = std::chrono::seconds(number(a, value(a), 86400));
    } else if (a == "--max-login-delay") {
      o.max_login_delay = std::chrono::seconds(number(a, value(a), 86400));
    } else if (a == "--login-delay-addresses") {
      o.login_delay_addresses = number(a, value(a), 1000000);
    } else if (a == "--max-connections") {
      o.max_connections = number(a, value(a), 100000);
    } else if (a == "--max-connections-per-address") {
      o.max_connections_per_address = number(a, value(a), 100000);
    } else if (a == "--in-memory") {
      cl.in_memory = true;
    } else if (a == "--quiet") {
      cl.quiet = true;
    } else {
      throw MailDropError("unknown option \"" + a + "\"");
    }
  }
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
  if (!cl.in_memory) o.directory = cl.directory;
  return cl;
}

}  // namespace plx::maildrop::app
