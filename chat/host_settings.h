// parlix-chat's own settings, which are not the control's and so not in the form: kept in a
// small TOML file beside it (chat.toml -> chat.host.toml):
//   local_ip = "127.0.0.1"
//   ca_file = "/home/ann/.local/share/parlix/maildrop/tls/cert.pem"
//   smtp_user = "ann"
// Passwords are never among them.
#pragma once

#include <string>

#include "chat/chat_options.h"

namespace plx::chat {

// The file beside `form_file`.
std::string host_settings_file(const std::string& form_file);

// Fills local_ip, ca_file and smtp_user of `into` from `file`. A file that does not exist
// changes nothing. Throws Error naming the file for one that cannot be read, is not TOML, or
// holds an unknown key or a value that is not text.
void read_host_settings(const std::string& file, ChatSettings& into);

// Writes the three settings of `s` (those that are set) to `file`, atomically.
void write_host_settings(const std::string& file, const ChatSettings& s);

}  // namespace plx::chat
