// Where parlix-chat takes a password from, in this order: the file named on the command line,
// the environment variable, a prompt without echo on the terminal.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace plx::chat {

struct PasswordSources {
  std::string file;      // empty: none named
  const char* variable;  // e.g. PARLIX_PASSWORD
  std::string prompt;    // shown on the terminal
  std::function<std::optional<std::string>(const char*)> environment;
  std::function<std::optional<std::string>(const std::string&)> ask;  // nullopt: no terminal
};

// The password, or nullopt when no source has one. Throws hostio::UsageError for a file that
// cannot be read.
std::optional<std::string> find_password(const PasswordSources& sources);

}  // namespace plx::chat
