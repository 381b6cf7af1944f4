#include "chat/chat_options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <optional>

#include "hostio/mail_login.h"
#include "hostio/options.h"

namespace plx::chat {
namespace {

using hostio::UsageError;

bool has_control_character(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void check_address(const std::string& option, const std::string& value) {
  const std::size_t at = value.find('@');
  if (at == 0 || at == std::string::npos || at + 1 == value.size() ||
      value.find_first_of(" \t<>") != std::string::npos) {
    throw UsageError(option + " needs an e-mail address such as bob@example.org, not \"" + value +
                     "\"");
  }
}

// A whole number of minutes from 0 to a week.
int minutes(const std::string& option, const std::string& value) {
  constexpr int kWeek = 7 * 24 * 60;
  int n = -1;
  if (!value.empty() && value.size() <= 5 &&
      value.find_first_not_of("0123456789") == std::string::npos) {
    n = std::stoi(value);
  }
  if (n < 0 || n > kWeek) {
    throw UsageError("--" + option + " needs a number of minutes from 0 to " +
                     std::to_string(kWeek) + ", not \"" + value + "\"");
  }
  return n;
}

}  // namespace

ChatOptions parse_chat_options(const std::vector<std::string>& args) {
  const hostio::ParsedOptions parsed = hostio::parse_options(args, {{"from", true},
                                                                    {"smtp", true},
                                                                    {"pop", true},
                                                                    {"user", true},
                                                                    {"identity", true},
                                                                    {"local-ip", true},
                                                                    {"ca-file", true},
                                                                    {"smtp-user", true},
                                                                    {"password-file", true},
                                                                    {"smtp-password-file", true},
                                                                    {"login", true},
                                                                    {"token-command", true},
                                                                    {"smtp-token-command", true},
                                                                    {"form", true},
                                                                    {"link", true},
                                                                    {"map-port", true},
                                                                    {"since", true},
                                                                    {"accept-from", true},
                                                                    {"yes", false},
                                                                    {"retry-for", true},
                                                                    {"give-up-after", true},
                                                                    {"save", false},
                                                                    {"help", false},
                                                                    {"version", false}});
  ChatOptions o;
  for (const auto& [name, value] : parsed.options) {
    if (has_control_character(value)) {
      throw UsageError("--" + name + " must not hold a line break or other control character");
    }
    ChatSettings& g = o.given;
    if (name == "from") g.from = value;
    if (name == "smtp") g.smtp = value;
    if (name == "pop") g.pop = value;
    if (name == "user") g.user = value;
    if (name == "identity") g.identity = value;
    if (name == "local-ip") g.local_ip = value;
    if (name == "ca-file") g.ca_file = value;
    if (name == "smtp-user") g.smtp_user = value;
    if (name == "login") {
      if (!hostio::parse_mail_login(value)) {
        throw UsageError("--login needs password, oauth2 or auto, not \"" + value + "\"");
      }
      g.login = value;
    }
    if (name == "token-command") {
      hostio::command_words(value, "--token-command");
      g.token_command = value;
    }
    if (name == "smtp-token-command") {
      hostio::command_words(value, "--smtp-token-command");
      g.smtp_token_command = value;
    }
    if (name == "password-file") o.password_file = value;
    if (name == "smtp-password-file") o.smtp_password_file = value;
    if (name == "form") o.form_file = value;
    if (name == "link") {
      const std::optional<LinkSecurity> link = parse_link_security(value);
      if (!link) throw UsageError("--link needs off, offer or require, not \"" + value + "\"");
      o.link = *link;
    }
    if (name == "map-port") o.map_port = hostio::on_or_off(name, value);
    if (name == "since") o.since_minutes = minutes(name, value);
    if (name == "accept-from") {
      check_address("--accept-from", value);
      o.accept_from.push_back(value);
    }
    if (name == "yes") o.yes = true;
    if (name == "retry-for") o.retry_minutes = minutes(name, value);
    if (name == "give-up-after") o.give_up_minutes = minutes(name, value);
    if (name == "save") o.save = true;
    if (name == "help") o.help = true;
    if (name == "version") o.version = true;
  }
  if (o.help || o.version) return o;

  const std::vector<std::string>& p = parsed.positional;
  if (p.empty()) throw UsageError("say what to do: parlix-chat call ADDRESS, or parlix-chat wait");
  if (p[0] == "call") {
    o.role = Role::Call;
    if (p.size() > 2) throw UsageError("call takes one address, not " + p[2]);
    if (p.size() == 2) {
      if (has_control_character(p[1])) throw UsageError("the address must not hold a line break");
      check_address("call", p[1]);
      o.given.address = p[1];
    }
  } else if (p[0] == "wait") {
    o.role = Role::Wait;
    if (p.size() > 1) throw UsageError("wait takes no argument, not " + p[1]);
  } else {
    throw UsageError("unknown command " + p[0] + ": use call ADDRESS or wait");
  }
  if (!o.given.from.empty()) check_address("--from", o.given.from);
  if (!o.given.local_ip.empty()) {
    in6_addr binary{};
    if (inet_pton(AF_INET, o.given.local_ip.c_str(), &binary) != 1 &&
        inet_pton(AF_INET6, o.given.local_ip.c_str(), &binary) != 1) {
      throw UsageError(
          "--local-ip needs a numeric IPv4 or IPv6 address such as 192.0.2.7 or 2001:db8::7, "
          "not \"" +
          o.given.local_ip + "\"");
    }
  }
  const bool wait_only = o.since_minutes != 0 || !o.accept_from.empty() || o.yes;
  if (o.role == Role::Call && wait_only) {
    throw UsageError("--since, --accept-from and --yes are for wait");
  }
  if (o.role == Role::Wait && o.give_up_minutes != 0)
    throw UsageError("--give-up-after is for call");
  if (!o.smtp_password_file.empty() && o.given.smtp_user.empty()) {
    throw UsageError("--smtp-password-file needs --smtp-user");
  }
  return o;
}

ChatSettings merge(const ChatSettings& saved, const ChatSettings& given) {
  ChatSettings s = saved;
  const auto take = [](std::string& into, const std::string& value) {
    if (!value.empty()) into = value;
  };
  take(s.from, given.from);
  take(s.smtp, given.smtp);
  take(s.pop, given.pop);
  take(s.user, given.user);
  take(s.identity, given.identity);
  take(s.address, given.address);
  take(s.local_ip, given.local_ip);
  take(s.ca_file, given.ca_file);
  take(s.smtp_user, given.smtp_user);
  take(s.login, given.login);
  take(s.token_command, given.token_command);
  take(s.smtp_token_command, given.smtp_token_command);
  if (!given.contacts.empty()) s.contacts = given.contacts;
  return s;
}

void apply_mail_login(const ChatSettings& s, MailSettings& into) {
  if (!s.login.empty()) {
    const std::optional<MailLogin> login = hostio::parse_mail_login(s.login);
    if (!login) {
      throw UsageError("the login is password, oauth2 or auto, not \"" + s.login + "\"");
    }
    into.login = *login;
  }
  into.token_command = hostio::command_words(s.token_command, "the token command");
  into.smtp_token_command = hostio::command_words(s.smtp_token_command, "the SMTP token command");
}

std::optional<std::string> missing_setting(Role role, const ChatSettings& s) {
  const bool oauth2 = s.login == "oauth2";
  if (role == Role::Call) {
    if (s.address.empty()) return "no address to call: use call ADDRESS";
    if (s.from.empty()) return "no address of your own: use --from or --form";
    if (s.smtp.empty()) return "no SMTP server: use --smtp or --form";
    if (!s.smtp_token_command.empty() && s.smtp_user.empty()) {
      return "an SMTP token command needs the SMTP user: use --smtp-user";
    }
  } else {
    if (s.pop.empty()) return "no POP server: use --pop or --form";
    if (s.user.empty()) return "no POP user name: use --user or --form";
    if (oauth2 && s.token_command.empty()) {
      return "no token command for the OAuth 2.0 login: use --token-command or --login password";
    }
  }
  if (oauth2 && !s.smtp_user.empty() && s.smtp_token_command.empty()) {
    return "no SMTP token command for the OAuth 2.0 login: use --smtp-token-command or --login "
           "password";
  }
  return std::nullopt;
}

std::string default_form_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/parlix/chat.toml";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/parlix/chat.toml";
}

std::string chat_help() {
  return R"(usage: parlix-chat call ADDRESS [OPTIONS]    invite ADDRESS and chat once they connect
       parlix-chat wait [OPTIONS]            wait for an invitation in your mailbox, then chat

Once connected, each line you type is sent; /quit or the end of input closes the conversation.
Everything that happens is shown with the time.

Settings (each one over the saved form):
  --from ADDR            your own e-mail address (call: the sender of the invitation)
  --smtp SERVER          the SMTP server that sends the invitation (call)
  --pop SERVER           the POP3 server of your mailbox (wait)
  --user NAME            your POP3 user name (wait)
  --identity NAME        the name you want to be known by
  --local-ip ADDR        the address to put in the invitation (e.g. 127.0.0.1 on one
                         machine; by default the address of this machine's main interface,
                         or the router's outside address with --map-port on); an IPv6
                         address goes into the invitation's key line (secure link)
  --ca-file FILE         CA certificates (PEM) to trust besides the system's store, for
                         private mail servers such as parlix-maildrop
  --smtp-user NAME       log in to the SMTP server as NAME
  --login MODE           how to log in to the mail servers (default: auto):
                           password  with the passwords below
                           oauth2    with OAuth 2.0 access tokens from the token commands;
                                     no password is asked for or sent
                           auto      with a token where its token command is set
  --token-command CMD    the command that prints an access token for your mailbox (wait),
                         e.g. a helper that runs your provider's device-code flow once and
                         then prints a fresh token; run without a shell before each login
  --smtp-token-command CMD
                         likewise for the SMTP login (call, with --smtp-user)
  --form FILE            the form that keeps the settings (default:
                         $XDG_CONFIG_HOME/parlix/chat.toml or ~/.config/parlix/chat.toml)
  --save                 keep the settings given here in the form (never a password)
  --link MODE            how the conversation is secured (default: offer):
                           offer    TLS 1.3 with a fresh key carried in the invitation when
                                    the other side takes it, plain text when it does not
                           require  TLS 1.3 or no conversation at all
                           off      plain text, as parlix has always talked
  --map-port on|off      call: ask your home router (PCP, NAT-PMP or UPnP IGD) to open port
                         4900 while you wait for the answer, and invite at its outside
                         address (default: on); the screen tells where you invited
Servers are written smtp://HOST:PORT, smtps://HOST:PORT, pop3://HOST:PORT, pop3s://HOST:PORT,
HOST or HOST:PORT. Without a scheme the connection speaks TLS from the first byte, except on
the ports that start plain and upgrade with STARTTLS (25, 587, 110, 143).

Taking calls (wait) and giving up:
  --since MINUTES        also act on invitations that arrived up to MINUTES before the wait
                         began (default 0: only those that arrive while it runs); one that a
                         wait has answered or turned down is never acted on again
  --accept-from ADDRESS  let this sender in without asking (may be repeated; so are the
                         addresses of `contacts` in chat.host.toml); without it you are
                         asked on the terminal before each call is connected
  --yes                  connect to any caller without asking, for scripts
  --retry-for MINUTES    how long mail failures that may pass (a refused connection, a busy
                         server) are tried again, with a growing pause (default 10)
  --give-up-after MINUTES
                         call: stop waiting for the answer after this long (default 0: never)
The From line of a mail can be forged: a known sender is a convenience, not a proof.

Passwords never come from the command line. The POP3 password (wait) is read from
  --password-file FILE   the first line of FILE, or
  PARLIX_PASSWORD        this environment variable, or
  a prompt without echo  when there is a terminal.
The SMTP password (with --smtp-user) likewise from --smtp-password-file FILE,
PARLIX_SMTP_PASSWORD, or a prompt. A login with a token asks for no password.

Colours are used only on a terminal, and not when NO_COLOR is set.
Exit codes: 0 the conversation ended (by you, the end of input, or the other side);
            1 it failed (the form, a password file, the chat port, the network);
            2 the command line is wrong or a setting is missing;
            130 (143) Ctrl-C (SIGTERM) closed the conversation.
  --help                 show this text
  --version              show the version
)";
}

}  // namespace plx::chat
