// parlix-chat's own files of settings, as mail tools keep theirs: plain keys in small TOML files,
// apart from the control's form.
//
// The account file of a profile holds one person's settings, one file per profile, so that each
// has its own permissions and a save rewrites only its own:
//   pop = "pop3://127.0.0.1:1110"          user = "bob"
//   smtp = "smtp://127.0.0.1:2525"         from = "bob@localhost"
//   identity = "Bob"                       smtp_user = "bob"
//   local_ip = "127.0.0.1"                 ca_file = "/home/bob/.local/share/.../cert.pem"
//   login = "oauth2"                       token_command = "oauth2-helper --account bob"
//   smtp_token_command = "..."             password_command = "pass show mail/bob"
//   smtp_password_command = "..."          contacts = ["ann@localhost"]
// Passwords and tokens are never among them: a password command prints one when it is needed.
//
// Older versions kept the program's settings (local_ip, ca_file, smtp_user, login and the token
// commands) in chat.host.toml beside the form; such a file is still read.
#pragma once

#include <string>

#include "chat/chat_options.h"

namespace plx::chat {

// The account file of `profile`: $XDG_CONFIG_HOME/parlix/profiles/PROFILE.toml, else
// ~/.config/parlix/profiles/PROFILE.toml.
std::string account_file(const std::string& profile);

// Fills the settings of `into` that `file` holds. A file that does not exist changes nothing.
// Throws Error naming the file for one that cannot be read, is not TOML, holds an unknown key, a
// password, or a value of the wrong type, and for one that holds a command (a token or password
// command) while others than its owner may read or change it.
void read_account_file(const std::string& file, ChatSettings& into);

// Writes the settings of `s` that are set to `file`, atomically; a new file only its owner may
// read.
void write_account_file(const std::string& file, const ChatSettings& s);

// The file beside `form_file` in which older versions kept the program's settings.
std::string host_settings_file(const std::string& form_file);

// Fills the host's settings of `into` from such a file, as read_account_file does; it holds
// only the keys older versions wrote.
void read_host_settings(const std::string& file, ChatSettings& into);

}  // namespace plx::chat
