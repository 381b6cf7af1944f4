// Where parlix-chat takes a password from, in this order: the file named on the command line,
// the environment variable, the password command of the account, a prompt without echo on the
// terminal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plx::chat {

struct PasswordSources {
  std::string file;                  // empty: none named
  const char* variable;              // e.g. PARLIX_PASSWORD
  std::vector<std::string> command;  // a program and its arguments; empty: none
  std::string prompt;                // shown on the terminal
  std::function<std::optional<std::string>(const char*)> environment;
  std::function<std::string(const std::vector<std::string>&)> run;    // runs `command`
  std::function<std::optional<std::string>(const std::string&)> ask;  // nullopt: no terminal
};

// The password, or nullopt when no source has one. Throws hostio::UsageError for a file that
// cannot be read or others may read, and for a command that fails.
std::optional<std::string> find_password(const PasswordSources& sources);

}  // namespace plx::chat
