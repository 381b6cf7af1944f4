// parlix-maildrop: the mail drop as a program. Options, start lines and the add-user
// subcommand; the service itself is plx::maildrop::MailDrop.
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "command_line.h"
#include "maildrop/user_table.h"
#include "password_prompt.h"

namespace {

using plx::maildrop::MailDropError;
using plx::maildrop::app::CommandLine;

constexpr char kName[] = "parlix-maildrop: ";

// An unset variable becomes an empty string, which parse_command_line treats as not given.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Makes the directory and its parents; the directory itself only its owner may enter.
void make_private_directory(const std::string& path) {
  std::error_code ec;
  // A directory that is already there keeps the mode it has; only one made here is narrowed to its
  // owner. The error code overload keeps this test from throwing, so a path that cannot be
  // examined is left for create_directories to report.
  if (std::filesystem::is_directory(path, ec)) return;
  std::filesystem::create_directories(path, ec);
  if (ec) throw MailDropError("cannot make " + path + ": " + ec.message());
  ::chmod(path.c_str(), 0700);
}

int add_user(const CommandLine& cl) {
  if (!cl.users_file_given) make_private_directory(cl.directory);
  // The users are read before the file is changed, since afterwards it could no longer be told
  // whether the user was added or got a new password.
  plx::maildrop::UserTable before;
  if (std::filesystem::exists(cl.users_file)) before.load(cl.users_file);
  const std::string password = plx::maildrop::app::read_new_password(cl.user);
  plx::maildrop::add_user_to_file(cl.users_file, cl.user, password);
  // The lookup and the message use the canonical name, under which the user is stored: "Bob" is
  // reported as "bob".
  const std::string user = plx::maildrop::canonical_user(cl.user);
  std::cout << kName << (before.exists(user) ? "changed the password of " : "added ") << user
            << (before.exists(user) ? " in " : " to ") << cl.users_file
            << "; a running drop takes it up at its next connection\n";
  return 0;
}

// Takes the command line by value, because the options are completed here and must last as long as
// the drop.
int run(CommandLine cl) {
  plx::maildrop::Options& o = cl.options;
  if (!cl.in_memory) make_private_directory(cl.directory);
  // A users file named by the user must exist, so that a mistyped path is noticed at once. The
  // default one may be missing on a first run, and then the hint about add-user is printed below.
  if (cl.users_file_given && !std::filesystem::exists(cl.users_file)) {
    throw MailDropError("the users file " + cl.users_file + " does not exist");
  }
  o.users_file = cl.users_file;
  if (!cl.quiet) o.log = [](std::string_view line) { std::cerr << kName << line << std::endl; };

  asio::io_context io;
  plx::maildrop::MailDrop drop(io, o);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping the drop, and not the loop, lets io.run() return by itself when the drop's work has
  // ended, after which the closing lines are written.
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) drop.stop();
  });
  for (const std::string& line : drop.start_lines()) std::cout << kName << line << "\n";
  if (!std::filesystem::exists(cl.users_file)) {
    std::cout << kName << "add a user with: parlix-maildrop add-user NAME --directory "
              << cl.directory << "\n";
  }
  // The flush also sends out the start lines before it, which end in a plain line feed. It comes
  // before the notification, so whoever hears READY=1 can already read which ports were chosen.
  std::cout << kName << "ready" << std::endl;
  // Under systemd (Type=notify) the service manager hears it too; without NOTIFY_SOCKET this
  // sends nothing.
  sd_notify(0, "READY=1");
  io.run();
  sd_notify(0, "STOPPING=1");
  std::cout << kName << "stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl;
  try {
    cl = plx::maildrop::app::parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                                                environment("HOME"), environment("XDG_DATA_HOME"));
  } catch (const MailDropError& e) {
    std::cerr << kName << e.what() << "\n" << kName << "see parlix-maildrop --help\n";
    return 2;
  }
  try {
    switch (cl.action) {
      case CommandLine::Action::Show:
        std::cout << cl.shown;
        return 0;
      case CommandLine::Action::AddUser:
        return add_user(cl);
      case CommandLine::Action::Run:
        return run(std::move(cl));
    }
  } catch (const MailDropError& e) {
    std::cerr << kName << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << kName << "failed: " << e.what() << "\n";
  }
  // Reached after either catch. A failure gives 1, while a wrong command line has already returned
  // 2.
  return 1;
}
