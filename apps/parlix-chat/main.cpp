// parlix-chat: a terminal chat through the control, as the caller (call ADDRESS) or the one
// who waits for a call (wait).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "chat/chat_options.h"
#include "chat/conversation.h"
#include "chat/passwords.h"
#include "chat/screen.h"
#include "console/container_form.h"
#include "hostio/line_reader.h"
#include "hostio/options.h"
#include "hostio/secret.h"
#include "platform/error.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/manual_clock.h"

namespace {

using namespace plx;
using chat::exit_code::kDone;
using chat::exit_code::kFailed;
using chat::exit_code::kUsage;

int fail(int code, const std::string& message) {
  std::cerr << "parlix-chat: " << message << "\n";
  if (code == kUsage) std::cerr << "(see parlix-chat --help)\n";
  return code;
}

void set_properties(parlix& c, const chat::ChatSettings& s, const std::string& password) {
  c.set_qhostemail(from_utf8(s.from));
  c.set_QSMTPMAILSERVER(from_utf8(s.smtp));
  c.set_QPOPMAILSERVER(from_utf8(s.pop));
  c.set_qusername(from_utf8(s.user));
  c.set_qyouridentity(from_utf8(s.identity));
  c.set_qconnecttoemail(from_utf8(s.address));
  c.set_qpassword(from_utf8(password));
}

}  // namespace

int main(int argc, char** argv) {
  chat::ChatOptions options;
  try {
    options = chat::parse_chat_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const hostio::UsageError& e) {
    return fail(kUsage, e.what());
  }
  if (options.help) {
    std::cout << chat::chat_help();
    return kDone;
  }
  if (options.version) {
    std::cout << "parlix-chat " PARLIX_VERSION "\n";
    return kDone;
  }
  const chat::Role role = *options.role;

  const std::string form_file =
      options.form_file.empty() ? chat::default_form_file() : options.form_file;
  chat::ChatSettings saved;
  if (!options.form_file.empty() || options.save) {
    return fail(kFailed, "this build keeps no form file (" + form_file + ")");
  }
  const chat::ChatSettings settings = chat::merge(saved, options.given);
  if (const std::optional<std::string> hint = chat::missing_setting(role, settings)) {
    return fail(kUsage, *hint);
  }

  std::string password;
  try {
    if (role == chat::Role::Wait) {
      const std::optional<std::string> p =
          chat::find_password({options.password_file, chat::kPasswordVariable,
                               "POP3 password for " + settings.user + ": ",
                               hostio::secret_from_environment, hostio::prompt_secret});
      if (!p) {
        return fail(kUsage, "no password for " + settings.user +
                                ": use --password-file FILE, set PARLIX_PASSWORD, or run on a "
                                "terminal");
      }
      password = *p;
    }
  } catch (const hostio::UsageError& e) {
    return fail(kFailed, e.what());
  }

  asio::io_context io;
  const bool colour =
      chat::colour_wanted(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
  chat::Screen screen(colour, chat::clock_now, [](std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  // Stand-ins for the mail components until this build has real ones.
  testing::ManualClock clock;
  testing::CallLog log(&clock);
  testing::FakeComponents mail(clock, log);
  std::unique_ptr<chat::Conversation> conversation;
  auto form =
      std::make_unique<console::ContainerForm>(io, mail,
                                               ComponentWatch{
                                                   .peer_closed =
                                                       [&](const String& s) {
                                                         if (conversation)
                                                           conversation->peer_closed(s);
                                                       },
                                                   .socket_error =
                                                       [&](const String& s, const SocketError& e) {
                                                         if (conversation)
                                                           conversation->socket_error(s, e);
                                                       },
                                                   .mail_counted =
                                                       [&](std::int16_t n) {
                                                         if (conversation)
                                                           conversation->mail_counted(n);
                                                       },
                                                   .message_retrieved =
                                                       [&](const String& m) {
                                                         if (conversation)
                                                           conversation->message_retrieved(m);
                                                       },
                                               });
  try {
    form->form().components().set_advertised_address(from_utf8(settings.local_ip));
    set_properties(form->control(), settings, password);
  } catch (const Error& e) {
    return fail(kFailed, to_utf8(e.description()));
  }

  int result = kDone;
  auto keep_running = asio::make_work_guard(io);
  std::unique_ptr<hostio::LineReader> reader;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  const auto finish = [&](int code) {
    result = code;
    // Torn down from the loop, outside the handler that finished: what the sockets still
    // have queued goes out while the loop runs on, then the loop has nothing left to do.
    asio::post(io, [&] {
      signals.cancel();
      reader.reset();
      conversation.reset();
      form.reset();
      keep_running.reset();
    });
  };
  conversation = std::make_unique<chat::Conversation>(io, form->control(), role, screen, finish);
  signals.async_wait([&](const std::error_code& ec, int signal) {
    if (!ec && conversation) conversation->interrupt(128 + signal);
  });
  conversation->start();
  reader = std::make_unique<hostio::LineReader>(
      io, STDIN_FILENO,
      [&](std::string line) {
        if (conversation) conversation->input(line);
      },
      [&] {
        if (conversation) conversation->end_of_input();
      });
  io.run();
  return result;
}
