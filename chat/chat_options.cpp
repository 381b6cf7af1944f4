/*
 * Turns the command line of parlix-chat into a ChatOptions and settles which settings a command
 * needs. parse_chat_options registers options whose callbacks check each value and write it into
 * one object, then takes the role from the subcommand used. Settings go into `given`, where an
 * empty text means not given; merge lays them over the saved ones, missing_setting names the first
 * gap for a role, and apply_mail_login converts the login texts for the mail code. Bad values
 * throw UsageError, while a missing setting comes back as a message.
 */
#include "chat/chat_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <functional>
#include <optional>

#include <CLI/CLI.hpp>

#include "hostio/mail_login.h"
#include "hostio/options.h"

namespace plx::chat {
namespace {

using hostio::UsageError;

bool has_control_character(const std::string& s) {
  // Read as unsigned, the bytes of a UTF-8 character are 0x80 or more and pass; as signed chars
  // they would be negative and look like control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Checks the shape only: "bob", "@example.org" and "bob@" are refused, and so is a blank, a tab or
// an angle bracket, which would mean that a name was given along with the address.
void check_address(const std::string& option, const std::string& value) {
  const std::size_t at = value.find('@');
  if (at == 0 || at == std::string::npos || at + 1 == value.size() ||
      value.find_first_of(" \t<>") != std::string::npos) {
    throw UsageError(option + " needs an e-mail address such as bob@example.org, not \"" + value +
                     "\"");
  }
}

// The message does not repeat the value, unlike the others here, since that would carry the
// control character into it.
void check_text(const std::string& option, const std::string& value) {
  if (has_control_character(value)) {
    throw UsageError(option + " must not hold a line break or other control character");
  }
}

// An option whose value is a text of one line; `check`, when given, refuses what cannot be
// right before it is kept.
CLI::Option* text_option(CLI::App& app, const std::string& name, const char* value_name,
                         std::string& into, const char* help,
                         std::function<void(const std::string&)> check = {}) {
  // The callback holds `into` by reference, so the target must live until parsing is over; the
  // name and the check are copied and may be temporaries.
  return app
      .add_option_function<std::string>(
          name,
          [name, &into, check](const std::string& value) {
            // The target is written last, so a value that fails either check leaves it as it was.
            check_text(name, value);
            if (check) check(value);
            into = value;
          },
          help)
      ->option_text(value_name);
}

// Takes the value as text and parses it here, so that a bad number gets a message with the range
// in it.
CLI::Option* minutes_option(CLI::App& app, const std::string& name, int& into, const char* help) {
  return app
      .add_option_function<std::string>(
          name,
          [name, &into](const std::string& value) {
            // A week at most: a longer wait or retry is a typing mistake.
            constexpr int kWeek = 7 * 24 * 60;
            int n = 0;
            // from_chars accepts no leading blank or plus sign and stops at the first character
            // that is no digit: "10m" leaves end before the m and is refused, as is a number too
            // large for an int, through ec.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The range is 0 to 7 x 24 x 60 = 10080, both included; "-1" parses and is refused by
            // its sign.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 0 ||
                n > kWeek) {
              throw UsageError(name + " needs a number of minutes from 0 to " +
                               std::to_string(kWeek) + ", not \"" + value + "\"");
            }
            into = n;
          },
          help)
      ->option_text("MINUTES");
}

void check_local_ip(const std::string& value) {
  // Sixteen bytes hold an address of either family. The binary form is not used: the calls only
  // tell whether the text is a numeric address, and the setting stays text.
  in6_addr binary{};
  if (inet_pton(AF_INET, value.c_str(), &binary) != 1 &&
      inet_pton(AF_INET6, value.c_str(), &binary) != 1) {
    throw UsageError(
        "--local-ip needs a numeric IPv4 or IPv6 address such as 192.0.2.7 or 2001:db8::7, "
        "not \"" +
        value + "\"");
  }
}

void check_profile(const std::string& name) {
  // The name becomes part of a file name, NAME.toml, so a slash must not get in, and refusing a
  // leading dot also rules out "." and "..". The test for empty comes first because name[0] is
  // read after it.
  const bool good = !name.empty() && name.size() <= 64 && name[0] != '.' &&
                    name.find_first_not_of(
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                        "0123456789._-") == std::string::npos;
  if (!good) {
    throw UsageError(
        "--profile needs a name of 1 to 64 of A-Z a-z 0-9 . _ - (not starting with "
        "a dot), not \"" +
        name + "\"");
  }
}

constexpr char kUsage[] =
    "Usage: parlix-chat call ADDRESS [OPTIONS]\n"
    "   or: parlix-chat wait [OPTIONS]";

constexpr char kAbout[] =
    "call invites ADDRESS by mail and chats once they connect; wait waits for an invitation\n"
    "in your mailbox, then chats. Once connected, each line you type is sent; /quit or the end\n"
    "of input closes the conversation. Everything that happens is shown with the time.";

// Plain text that no code here checks against the behaviour: a change to the schemes, the password
// sources or the exit codes has to be made here too.
constexpr char kFooter[] =
    R"(Servers are written smtp://HOST:PORT, smtps://HOST:PORT, pop3://HOST:PORT,
pop3s://HOST:PORT, imap://HOST:PORT, imaps://HOST:PORT, HOST or HOST:PORT. Without a scheme
the connection speaks TLS from the first byte, except on the ports that start plain and upgrade
with STARTTLS (25, 587, 110, 143).

A wait asks on the terminal before it connects to a caller, unless the sender is one of the
profile's contacts or given with --accept-from, or --yes is given. The From line of a mail can
be forged: a known sender is a convenience, not a proof.

Passwords never come from the command line. The POP3 or IMAP password (wait) is read from
  --password-file FILE   the first line of FILE (yours alone: chmod 600 FILE), or
  PARLIX_PASSWORD        this environment variable, or
  password_command       the first line this command of the profile prints, or
  a prompt without echo  when there is a terminal.
The SMTP password (with --smtp-user) likewise from --smtp-password-file FILE,
PARLIX_SMTP_PASSWORD, smtp_password_command, or a prompt. A login with a token asks for no password.

Colours are used only on a terminal, and not when NO_COLOR is set.

Exit codes:
  0    the conversation ended (by you, the end of input, or the other side)
  1    it failed (the form, a password file, the chat port, the network)
  2    the command line is wrong or a setting is missing
  130  Ctrl-C closed the conversation (143: SIGTERM)
)";

// The options both commands take.
void add_shared_options(CLI::App& app, ChatOptions& o) {
  // What merge later lays over saved settings is written to o.given; the profile name, the files
  // and the flags belong to this run and go straight into o.
  ChatSettings& g = o.given;
  // Options with the same group text are listed together under it in the help, so the text serves
  // as both key and heading.
  constexpr char kSettings[] = "Settings (each one over the saved form)";
  text_option(app, "--from", "ADDR", g.from,
              "your own e-mail address (call: the sender of the invitation)",
              [](const std::string& v) { check_address("--from", v); })
      ->group(kSettings);
  text_option(app, "--smtp", "SERVER", g.smtp, "the SMTP server that sends the invitation (call)")
      ->group(kSettings);
  text_option(app, "--pop", "SERVER", g.pop, "the POP3 or IMAP server of your mailbox (wait)")
      ->group(kSettings);
  text_option(app, "--user", "NAME", g.user, "your user name at that server (wait)")
      ->group(kSettings);
  text_option(app, "--identity", "NAME", g.identity, "the name you want to be known by")
      ->group(kSettings);
  text_option(app, "--local-ip", "ADDR", g.local_ip,
              "the address to put in the invitation (e.g. 127.0.0.1 on one\n"
              "machine; by default the address of this machine's main\n"
              "interface, or the router's outside address with --map-port on);\n"
              "an IPv6 address goes into the invitation's key line (secure link)",
              check_local_ip)
      ->group(kSettings);
  text_option(app, "--ca-file", "FILE", g.ca_file,
              "CA certificates (PEM) to trust besides the system's store, for\n"
              "private mail servers such as parlix-maildrop")
      ->group(kSettings);
  text_option(app, "--smtp-user", "NAME", g.smtp_user, "log in to the SMTP server as NAME")
      ->group(kSettings);
  // The result of login_option is dropped, as the call serves only as a check. The mode stays text
  // so that it can be merged with a saved one, and apply_mail_login converts it afterwards.
  text_option(app, "--login", "MODE", g.login,
              "how to log in to the mail servers: password (with the passwords\n"
              "below), oauth2 (with OAuth 2.0 access tokens from the token\n"
              "commands; no password is asked for or sent) or auto (the default:\n"
              "with a token where its token command is set)",
              [](const std::string& v) { hostio::login_option(v); })
      ->group(kSettings);
  // The command is split here only to check it and is kept as one text; apply_mail_login splits it
  // again for use.
  text_option(app, "--token-command", "CMD", g.token_command,
              "the command that prints an access token for your mailbox (wait),\n"
              "e.g. a helper that runs your provider's device-code flow once and\n"
              "then prints a fresh token; run without a shell before each login",
              [](const std::string& v) { hostio::command_words(v, "--token-command"); })
      ->group(kSettings);
  text_option(app, "--smtp-token-command", "CMD", g.smtp_token_command,
              "likewise for the SMTP login (call, with --smtp-user)",
              [](const std::string& v) { hostio::command_words(v, "--smtp-token-command"); })
      ->group(kSettings);
  text_option(app, "--profile", "NAME", o.profile,
              "whose settings these are: each person on this machine keeps\n"
              "theirs in $XDG_CONFIG_HOME/parlix/profiles/NAME.toml (default:\n"
              "default)",
              check_profile)
      ->group(kSettings);
  text_option(app, "--form", "FILE", o.form_file,
              "also take the settings of the control saved in this form, under\n"
              "those of the profile")
      ->group(kSettings);
  app.add_flag("--save", o.save,
               "keep the settings given here in the profile (and in the form of\n"
               "--form); never a password")
      ->group(kSettings);

  constexpr char kPasswords[] = "Passwords";
  // Only the path is kept at this point; the file is not opened while parsing.
  text_option(app, "--password-file", "FILE", o.password_file,
              "read the password of your mailbox from the first line of FILE")
      ->group(kPasswords);
  text_option(app, "--smtp-password-file", "FILE", o.smtp_password_file,
              "read the SMTP password from the first line of FILE")
      ->group(kPasswords);
  // Unlike the password files above, the command is one of the settings in o.given and so goes
  // through merge.
  text_option(app, "--password-command", "CMD", o.given.password_command,
              "the command that prints the password of your mailbox, run\n"
              "without a shell when no file or variable gives it (e.g. a\n"
              "keyring's look-up); saved like the other settings",
              [](const std::string& v) { hostio::command_words(v, "--password-command"); })
      ->group(kPasswords);
  text_option(app, "--smtp-password-command", "CMD", o.given.smtp_password_command,
              "likewise for the SMTP password",
              [](const std::string& v) { hostio::command_words(v, "--smtp-password-command"); })
      ->group(kPasswords);

  constexpr char kConversation[] = "The conversation";
  // Converted at once, since the link mode is no text setting and has no saved value to merge
  // with. Without the option o.link keeps its default.
  app.add_option_function<std::string>(
         "--link",
         [&o](const std::string& v) {
           const std::optional<LinkSecurity> security = parse_link_security(v);
           if (!security) {
             throw UsageError("--link needs off, offer or require, not \"" + v + "\"");
           }
           o.link = *security;
         },
         "how the conversation is secured: offer (the default: TLS 1.3 with a\n"
         "fresh key carried in the invitation when the other side takes it,\n"
         "plain text when not), require (TLS 1.3 or no conversation at all)\n"
         "or off (plain text, as parlix has always talked)")
      ->option_text("MODE")
      ->group(kConversation);
  app.add_option_function<std::string>(
         "--map-port",
         [&o](const std::string& v) { o.map_port = hostio::on_or_off("map-port", v); },
         "call: ask your home router (PCP, NAT-PMP or UPnP IGD) to open\n"
         "port 4900 while you wait for the answer, and invite at its\n"
         "outside address (default: on); the screen tells where you invited")
      ->option_text("on|off")
      ->group(kConversation);
  minutes_option(app, "--retry-for", o.retry_minutes,
                 "how long a mail server's passing failure (a time-out, a refused\n"
                 "connection, a busy server) is tried again (default: 10)")
      ->group(kConversation);
}

}  // namespace

// The callbacks hold references into `o`, which is declared before the app and so outlives it.
ChatOptions parse_chat_options(const std::vector<std::string>& args) {
  ChatOptions o;
  CLI::App app;
  app.name("parlix-chat");
  hostio::set_conventions(app, kUsage, "parlix-chat " PARLIX_VERSION);
  app.description(kAbout);
  app.footer(kFooter);
  add_shared_options(app, o);

  CLI::App* call =
      app.add_subcommand("call", "invite ADDRESS by mail, then chat once they connect");
  hostio::set_conventions(*call, "Usage: parlix-chat call ADDRESS [OPTIONS]", "");
  call->fallthrough();
  call->footer("The options of both commands: parlix-chat --help");
  // A name without dashes makes this a positional argument: the first plain word after "call".
  call->add_option_function<std::string>(
          "ADDRESS",
          [&o](const std::string& v) {
            if (has_control_character(v))
              throw UsageError("the address must not hold a line break");
            // The first argument only opens the message, which then reads "call needs an e-mail
            // address such as ...".
            check_address("call", v);
            o.given.address = v;
          },
          "the e-mail address of the person to call")
      ->option_text(" ");
  minutes_option(*call, "--give-up-after", o.give_up_minutes,
                 "stop waiting for the answer after this long (default: 0, never)");

  CLI::App* wait = app.add_subcommand("wait", "wait for an invitation in your mailbox, then chat");
  hostio::set_conventions(*wait, "Usage: parlix-chat wait [OPTIONS]", "");
  wait->fallthrough();
  wait->footer("The options of both commands: parlix-chat --help");
  minutes_option(*wait, "--since", o.since_minutes,
                 "also act on invitations that arrived up to MINUTES before the\n"
                 "wait began (default: 0)");
  wait->add_option_function<std::vector<std::string>>(
          "--accept-from",
          [&o](const std::vector<std::string>& v) {
            // The list is taken over only after each address has passed, so one bad address
            // refuses them all.
            for (const std::string& address : v) {
              check_text("--accept-from", address);
              check_address("--accept-from", address);
            }
            o.accept_from = v;
          },
          "let a caller from this address in without asking (may be given\n"
          "more than once)")
      ->option_text("ADDRESS")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  wait->add_flag("--yes", o.yes, "connect to any caller without asking (for scripts)");

  // The callbacks above fill `o` during the parse, so the checks that involve more than one option
  // have to come after it.
  const hostio::ParsedArguments parsed = hostio::parse_arguments(app, args);
  // A text to show, such as the help, needs no command, so this returns before the role is
  // demanded.
  if (!parsed.shown.empty()) {
    o.shown = parsed.shown;
    return o;
  }
  const std::vector<std::string>& extra = parsed.words;
  // ADDRESS has taken the first word, so a word left over is a second one: "call a@b c@d" is
  // refused for c@d. A call without any address passes here, since a saved one may fill it in;
  // missing_setting looks at that after the merge.
  if (call->parsed()) {
    o.role = Role::Call;
    if (!extra.empty()) throw UsageError("call takes one address, not " + extra[0]);
  } else if (wait->parsed()) {
    o.role = Role::Wait;
    if (!extra.empty()) throw UsageError("wait takes no argument, not " + extra[0]);
  } else if (!extra.empty()) {
    // No command matched but a word is left, so that word was most likely meant as one.
    throw UsageError("unknown command " + extra[0] + ": use call ADDRESS or wait");
  } else {
    throw UsageError("say what to do: parlix-chat call ADDRESS, or parlix-chat wait");
  }
  // Looks at this command line alone: a user name from the saved settings is not known yet at this
  // point.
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
  // Each setting needs its line here: one left out would keep its saved value and lose what the
  // command line gave.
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
  take(s.password_command, given.password_command);
  take(s.smtp_password_command, given.smtp_password_command);
  return s;
}

// Expects merged settings. The mode is checked again because a saved one has not been through the
// check of --login, and this happens before `into` is changed at all. An empty mode leaves the
// login that `into` already has.
void apply_mail_login(const ChatSettings& s, MailSettings& into) {
  if (!s.login.empty()) {
    const std::optional<MailLogin> login = hostio::parse_mail_login(s.login);
    if (!login) {
      throw UsageError("the login is password, oauth2 or auto, not \"" + s.login + "\"");
    }
    into.login = *login;
  }
  // Assigned whatever the mode is, so words left in `into` from before are replaced.
  into.token_command = hostio::command_words(s.token_command, "the token command");
  into.smtp_token_command = hostio::command_words(s.smtp_token_command, "the SMTP token command");
}

// Expects merged settings too, and returns the message for the first gap only, so a user with
// several gaps learns of them one run at a time. No value means the role can start.
std::optional<std::string> missing_setting(Role role, const ChatSettings& s) {
  // Only the explicit mode demands token commands; auto uses a token just where its command is
  // set, so it lacks nothing without one.
  const bool oauth2 = s.login == "oauth2";
  if (role == Role::Call) {
    if (s.address.empty()) return "no address to call: use call ADDRESS";
    if (s.from.empty()) return "no address of your own: use --from (and --save to keep it)";
    if (s.smtp.empty()) return "no SMTP server: use --smtp (and --save to keep it)";
    // The token is for logging in as a user, so a command without the user name could not be used.
    if (!s.smtp_token_command.empty() && s.smtp_user.empty()) {
      return "an SMTP token command needs the SMTP user: use --smtp-user";
    }
  } else {
    if (s.pop.empty()) return "no POP server: use --pop (and --save to keep it)";
    if (s.user.empty()) return "no POP user name: use --user (and --save to keep it)";
    if (oauth2 && s.token_command.empty()) {
      return "no token command for the OAuth 2.0 login: use --token-command or --login password";
    }
  }
  // Outside the branches because it holds for both roles: a wait with an SMTP user set is held to
  // it as well. Without an SMTP user there is no SMTP login and no token to ask for.
  if (oauth2 && !s.smtp_user.empty() && s.smtp_token_command.empty()) {
    return "no SMTP token command for the OAuth 2.0 login: use --smtp-token-command or --login "
           "password";
  }
  return std::nullopt;
}

std::string default_form_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is taken; a relative or empty one falls through to HOME, and without
  // HOME to the working directory: "./.config/parlix/chat.toml".
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/parlix/chat.toml";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/parlix/chat.toml";
}

}  // namespace plx::chat
