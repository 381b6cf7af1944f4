#include "password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "maildrop/mail_drop.h"

namespace plx::maildrop::app {
namespace {

bool read_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Turns echo off for as long as it lives, and back on however the reading ends.
class NoEcho {
 public:
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

std::string ask(const std::string& prompt) {
  std::cerr << prompt << std::flush;
  std::string line;
  bool ok = false;
  {
    NoEcho no_echo;
    ok = read_line(line);
  }
  std::cerr << "\n";
  if (!ok) throw MailDropError("no password given");
  return line;
}

}  // namespace

std::string read_new_password(const std::string& user) {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    password = ask("password for " + user + ": ");
    if (ask("the same again: ") != password) throw MailDropError("the two passwords differ");
  } else if (!read_line(password)) {
    throw MailDropError("no password on standard input");
  }
  if (password.empty()) throw MailDropError("the password is empty");
  return password;
}

}  // namespace plx::maildrop::app
