// parlix-chat's own settings, which are not the control's and so not in the form: kept in a
// small TOML file beside it (chat.toml -> chat.host.toml):
//   local_ip = "127.0.0.1"
//   ca_file = "/home/ann/.local/share/parlix/maildrop/tls/cert.pem"
//   smtp_user = "ann"
//   login = "oauth2"
//   token_command = "oauth2-helper --account ann"
//   smtp_token_command = "oauth2-helper --account ann"
//   contacts = ["ann@example.org"]    # senders a wait lets in without asking
// Passwords and tokens are never among them.
#pragma once

#include <string>

#include "chat/chat_options.h"

namespace plx::chat {

// The file beside `form_file`.
std::string host_settings_file(const std::string& form_file);

// Fills the host's settings of `into` (local_ip, ca_file, smtp_user, login, the token
// commands and the contacts) from `file`. A file that does not exist
// changes nothing. Throws Error naming the file for one that cannot be read, is not TOML, or
// holds an unknown key, a value that is not text or contacts that are not a list of texts.
void read_host_settings(const std::string& file, ChatSettings& into);

// Writes the host's settings of `s` (those that are set) to `file`, atomically.
void write_host_settings(const std::string& file, const ChatSettings& s);

}  // namespace plx::chat
