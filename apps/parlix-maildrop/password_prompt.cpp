/*
 * Turns either way of typing a password into one non-empty string; the failures it detects leave
 * as MailDropError, so a caller that gets a string back need not check it again.
 */
#include "password_prompt.h"

#include <unistd.h>

#include <iostream>

#include "hostio/secret.h"
#include "maildrop/mail_drop.h"

namespace plx::maildrop::app {
namespace {

bool read_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  // getline drops only the '\n', so input ending in "\r\n" would otherwise leave '\r' as part of
  // the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string ask(const std::string& prompt) {
  std::optional<std::string> line = hostio::prompt_secret(prompt);
  if (!line) throw MailDropError("no password given");
  return *std::move(line);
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
  // Checked after both branches: two empty entries match each other, and a blank input line reads
  // without error.
  if (password.empty()) throw MailDropError("the password is empty");
  return password;
}

}  // namespace plx::maildrop::app
