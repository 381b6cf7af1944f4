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

#include "console/console_options.h"
#include "console/container_form.h"
#include "console/driver.h"
#include "console/session.h"
#include "hostio/line_reader.h"
#include "hostio/options.h"
#include "hostio/secret.h"
#include "platform/error.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/manual_clock.h"

int main(int argc, char** argv) {
  using namespace plx;
  console::ConsoleOptions options;
  try {
    options = console::parse_console_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const hostio::UsageError& e) {
    std::cerr << "parlix-console: " << e.what() << "\n(see parlix-console --help)\n";
    return 2;
  }
  if (options.help) {
    std::cout << console::console_help();
    return 0;
  }
  if (options.version) {
    std::cout << "parlix-console " PARLIX_VERSION "\n";
    return 0;
  }

  asio::io_context io;
  // Stand-ins for the mail components until this build has real ones.
  testing::ManualClock clock;
  testing::CallLog log(&clock);
  testing::FakeComponents mail(clock, log);
  std::optional<console::ContainerForm> form;
  try {
    form.emplace(io, mail);
    if (!options.local_ip.empty()) {
      form->form().components().set_advertised_address(from_utf8(options.local_ip));
    }
    if (!options.form_file.empty()) form->load(options.form_file);
  } catch (const Error& e) {
    std::cerr << "parlix-console: " << to_utf8(e.description()) << "\n";
    return 1;
  }

  console::Session session(*form, [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  // The loop waits for input even while the control has nothing to do.
  auto keep_running = asio::make_work_guard(io);
  console::Driver driver(io, session, [&io] { io.stop(); });
  hostio::LineReader reader(
      io, STDIN_FILENO, [&](std::string line) { driver.line(std::move(line)); },
      [&] { driver.end_of_input(); });
  io.run();
  return 0;
}
