/*
 * Tries the password sources in a fixed order; the first one that is set decides, and later ones
 * stay untouched.
 */
#include "chat/passwords.h"

#include "hostio/secret.h"

namespace plx::chat {

std::optional<std::string> find_password(const PasswordSources& s) {
  if (!s.file.empty()) return hostio::read_secret_file(s.file);
  if (std::optional<std::string> v = s.environment(s.variable)) return v;
  if (!s.command.empty()) return s.run(s.command);
  return s.ask(s.prompt);
}

}  // namespace plx::chat
