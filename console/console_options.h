// The command line of parlix-console.
#pragma once

#include <string>
#include <vector>

#include "link/link_security.h"
#include "mail/mail_settings.h"

namespace plx::console {

struct ConsoleOptions {
  std::string form_file;  // start from this saved form; empty: a new placement
  std::string
      local_ip;         // the address the control advertises (IPv4 or IPv6); empty: found by itself
  std::string ca_file;  // CA certificates to trust besides the system's
  std::string smtp_user;  // the SMTP login; its password from the file or the environment
  std::string smtp_password_file;
  // How the mail components log in, and the commands that print their access tokens.
  MailLogin login = MailLogin::automatic;
  std::vector<std::string> token_command;
  std::vector<std::string> smtp_token_command;
  LinkSecurity link = LinkSecurity::off;
  bool map_port = false;  // ask the home router to open the chat port for each invitation
  // What -h, --help or --version asked to be shown: the program shows it and ends.
  std::string shown;
};

// The environment variable that may hold the SMTP password.
inline constexpr char kSmtpPasswordVariable[] = "PARLIX_SMTP_PASSWORD";

// Throws hostio::UsageError for anything it cannot use.
ConsoleOptions parse_console_options(const std::vector<std::string>& args);

}  // namespace plx::console
