// The command line of parlix-maildrop: what to do and with which options.
#pragma once

#include <string>
#include <vector>

#include "maildrop/mail_drop.h"

namespace plx::maildrop::app {

struct CommandLine {
  enum class Action { Run, AddUser, Show };
  Action action = Action::Run;
  std::string shown;       // for Show: what -h, --help or --version asked for
  std::string user;        // for AddUser
  std::string directory;   // where mail, users and the certificate live
  std::string users_file;  // empty: <directory>/users
  bool users_file_given = false;
  bool in_memory = false;
  bool quiet = false;
  Options options;  // ports, address, certificate, limits (directory, users filled in)
};

// Throws MailDropError with a line for the user when the arguments are wrong.
// `home` and `data_home` are $HOME and $XDG_DATA_HOME (either may be empty).
CommandLine parse_command_line(const std::vector<std::string>& args, const std::string& home,
                               const std::string& data_home);

}  // namespace plx::maildrop::app
