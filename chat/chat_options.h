// The command line of parlix-chat, and the settings it yields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/link_security.h"
#include "mail/mail_settings.h"

namespace plx::chat {

enum class Role { Call, Wait };

// The settings of one chat. Those of the control are saved in the form; the others are the
// host's.
struct ChatSettings {
  // The control's.
  std::string from;      // qhostemail
  std::string smtp;      // QSMTPMAILSERVER
  std::string pop;       // QPOPMAILSERVER
  std::string user;      // qusername
  std::string identity;  // qyouridentity
  std::string address;   // qconnecttoemail: whom to call
  // The host's.
  std::string local_ip;
  std::string ca_file;
  std::string smtp_user;
  std::string login;                  // "password", "oauth2" or "auto" (empty: auto)
  std::string token_command;          // prints the mailbox's access token (wait)
  std::string smtp_token_command;     // prints the SMTP login's access token (call)
  std::vector<std::string> contacts;  // senders a wait lets in without asking
};

struct ChatOptions {
  std::optional<Role> role;
  // Only what was given on the command line; the rest comes from the form.
  ChatSettings given;
  std::string form_file;  // empty: the default form
  std::string password_file;
  std::string smtp_password_file;
  LinkSecurity link = LinkSecurity::offer;
  bool map_port = true;  // ask the home router to open the chat port (call)
  bool save = false;
  bool help = false;
  bool version = false;
  // How calls are taken and how long failures are tried again.
  int since_minutes = 0;                 // wait: also invitations this long before it began
  std::vector<std::string> accept_from;  // wait: senders let in without asking
  bool yes = false;                      // wait: let every caller in without asking
  int retry_minutes = 10;                // how long transient mail failures are tried again
  int give_up_minutes = 0;               // call: stop waiting for the answer; 0: never
};

// The environment variables that may hold the passwords.
inline constexpr char kPasswordVariable[] = "PARLIX_PASSWORD";
inline constexpr char kSmtpPasswordVariable[] = "PARLIX_SMTP_PASSWORD";

// Throws hostio::UsageError with one line for anything it cannot use: an unknown option or
// role, a missing address after call, a value that cannot be right (a line break in any value,
// a blank e-mail address, a local IP that is no numeric IPv4 or IPv6 address).
ChatOptions parse_chat_options(const std::vector<std::string>& args);

// Sets the login and the token commands of `into` from `s`. Throws hostio::UsageError for a
// login that is none of the three or a command line that cannot be split.
void apply_mail_login(const ChatSettings& s, MailSettings& into);

// Fills every setting that the command line gave over those of `saved`.
ChatSettings merge(const ChatSettings& saved, const ChatSettings& given);

// The first setting `role` needs and lacks, as a hint: "no POP server: use --pop or --form".
std::optional<std::string> missing_setting(Role role, const ChatSettings& s);

// The default form file: $XDG_CONFIG_HOME/parlix/chat.toml, else ~/.config/parlix/chat.toml.
std::string default_form_file();

std::string chat_help();

}  // namespace plx::chat
