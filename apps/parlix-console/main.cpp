// parlix-console: an immediate window that drives one control through its dispatch interface,
// reading commands from standard input while the loop runs.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "console/console_options.h"
#include "console/container_form.h"
#include "console/driver.h"
#include "console/session.h"
#include "hostio/line_reader.h"
#include "hostio/options.h"
#include "hostio/secret.h"
#include "mail/mail_settings.h"
#include "platform/error.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  using namespace plx;
  console::ConsoleOptions options;
  try {
    options = console::parse_console_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const hostio::UsageError& e) {
    // Exit code 2 stands for a wrong command line and also for a missing SMTP password; a secret
    // that cannot be read or a form that cannot be set up gives 1.
    std::cerr << "parlix-console: " << e.what() << "\n(see parlix-console --help)\n";
    return 2;
  }
  if (!options.shown.empty()) {
    std::cout << options.shown;
    return 0;
  }

  MailSettings mail;
  mail.ca_file = options.ca_file;
  mail.smtp_username = options.smtp_user;
  mail.login = options.login;
  mail.token_command = options.token_command;
  mail.smtp_token_command = options.smtp_token_command;
  try {
    if (!options.smtp_user.empty() && !logs_in_with_token(mail.login, mail.smtp_token_command)) {
      std::optional<std::string> password;
      // The sources are tried in the order file, environment, prompt. A file named on the command
      // line is the sole source: if it is given, neither the variable nor the prompt is consulted.
      // The prompt comes up only when the variable yields nothing.
      if (!options.smtp_password_file.empty()) {
        password = hostio::read_secret_file(options.smtp_password_file);
      } else if (!(password = hostio::secret_from_environment(console::kSmtpPasswordVariable))) {
        password = hostio::prompt_secret("SMTP password for " + options.smtp_user + ": ");
      }
      if (!password) {
        std::cerr << "parlix-console: no SMTP password for " << options.smtp_user
                  << ": use --smtp-password-file FILE, set PARLIX_SMTP_PASSWORD, or run on a "
                     "terminal\n";
        return 2;
      }
      mail.smtp_password = *password;
    }
  } catch (const hostio::UsageError& e) {
    std::cerr << "parlix-console: " << e.what() << "\n";
    return 1;
  }

  asio::io_context io;
  // Declared after io so that it is destroyed before the loop it was built on. It is optional so
  // that it can be made inside the try block and still outlive it.
  std::optional<console::ContainerForm> form;
  try {
    form.emplace(io);
    form->components().set_mail_settings(mail);
    if (!options.local_ip.empty()) {
      form->components().set_advertised_address(from_utf8(options.local_ip));
    }
    form->components().set_link_security(options.link);
    form->components().set_port_mapping(options.map_port);
    // Loaded last, when mail settings, address, link security and port mapping are already set.
    if (!options.form_file.empty()) form->load(options.form_file);
  } catch (const Error& e) {
    std::cerr << "parlix-console: " << to_utf8(e.description()) << "\n";
    return 1;
  }

  // Each line is flushed at once, so a program that drives the window through a pipe sees an
  // answer before it sends its next command.
  console::Session session(*form, [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  form->components().set_link_watch([](const String& socket, bool secure) {
    const std::string line = "link " + to_utf8(socket) + ": " +
                             to_utf8(secure ? kSecureLinkText : kPlainLinkText) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  // With the router asked, where each invitation invites and where a waiter connects.
  if (options.map_port) {
    form->components().set_watch({.peer_closed = {},
                                  .socket_error = {},
                                  .mail_counted = {},
                                  .message_retrieved = {},
                                  .reach = [](const String& component, const String& text) {
                                    const std::string line =
                                        "reach " + to_utf8(component) + ": " + to_utf8(text) + "\n";
                                    std::fwrite(line.data(), 1, line.size(), stdout);
                                    std::fflush(stdout);
                                  }});
  }
  // The loop waits for input even while the control has nothing to do.
  auto keep_running = asio::make_work_guard(io);
  // The driver takes lines from the reader and the reader wakes the driver, so one must exist
  // before the other. The reader is declared empty, the driver is built with a function that looks
  // it up later, and only then is the reader made. The driver must therefore not take a line
  // before the emplace below. Both get the same line limit.
  std::optional<hostio::LineReader> reader;
  const hostio::LineReader::Limits limits;
  console::Driver driver(
      io, session, [&] { return reader->take(); }, limits.line, [&io] { io.stop(); });
  reader.emplace(
      io, STDIN_FILENO, [&] { driver.pump(); }, limits);
  // Ctrl-C and SIGTERM end the loop; the form goes with `form` below, and with it a mapping on
  // the router.
  int result = 0;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int signal) {
    if (ec) return;
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143. When the driver stops the loop instead, the
    // result stays 0.
    result = 128 + signal;
    io.stop();
  });
  // keep_running is held until main returns, so the loop does not end for lack of work: it takes
  // io.stop(), from the driver or from the signal handler.
  io.run();
  return result;
}
