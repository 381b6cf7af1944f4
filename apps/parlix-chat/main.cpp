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

#include "chat/answered_invitations.h"
#include "chat/caller_screening.h"
#include "chat/chat_options.h"
#include "chat/control_settings.h"
#include "chat/conversation.h"
#include "chat/host_settings.h"
#include "chat/passwords.h"
#include "chat/screen.h"
#include "console/container_form.h"
#include "hostio/line_reader.h"
#include "hostio/mail_login.h"
#include "hostio/options.h"
#include "hostio/secret.h"
#include "hostio/terminal_editor.h"
#include "mail/mail_failure.h"
#include "mail/mail_settings.h"
#include "platform/error.h"
#include "platform/text.h"

namespace {

using namespace plx;
using chat::exit_code::kDone;
using chat::exit_code::kFailed;
using chat::exit_code::kUsage;

// How long queued text may still take to go out once the conversation is over.
constexpr std::chrono::seconds kDrainLimit{3};

// Gives the code back so that a caller can print and leave in one step, as in `return
// fail(kFailed, ...)`. Only kUsage adds the pointer to --help, since the help text is no use when,
// say, a file cannot be read.
int fail(int code, const std::string& message) {
  std::cerr << "parlix-chat: " << message << "\n";
  if (code == kUsage) std::cerr << "(see parlix-chat --help)\n";
  return code;
}

// The password of `what` for `user`, or nullopt after saying why there is none.
std::optional<std::string> password(const std::string& file, const char* variable,
                                    const std::string& command, const std::string& what,
                                    const std::string& user) {
  // The whole argument is built before find_password starts, so the command is split into words
  // even when another source ends up giving the password. The environment, the command and the
  // prompt are passed as functions, so none of them is asked until find_password calls it.
  const std::optional<std::string> p = chat::find_password(
      {file, variable, hostio::command_words(command, "the " + what + " password command"),
       what + " password for " + user + ": ", hostio::secret_from_environment,
       [](const std::vector<std::string>& words) { return hostio::secret_from_command(words); },
       hostio::prompt_secret});
  if (!p) {
    // The SMTP options carry a prefix and the POP3 ones do not: "SMTP" leads to
    // --smtp-password-file and --smtp-password-command, "POP3" to --password-file and
    // --password-command.
    const std::string option = what == "SMTP" ? "--smtp-password" : "--password";
    fail(kUsage, "no " + what + " password for " + user + ": use " + option + "-file FILE, set " +
                     variable + ", use " + option + "-command CMD, or run on a terminal");
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  chat::ChatOptions options;
  try {
    options = chat::parse_chat_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const hostio::UsageError& e) {
    return fail(kUsage, e.what());
  }
  // This must come before the role is read: options.role is optional and is dereferenced unchecked
  // just below, which relies on the parser having set it whenever there is no text to show.
  if (!options.shown.empty()) {
    std::cout << options.shown;
    return kDone;
  }
  const chat::Role role = *options.role;
  const std::string account_file =
      chat::account_file(options.profile.empty() ? "default" : options.profile);
  // Settings saved by an older version, in its form and the file beside it: still read while the
  // default profile has no account file, so that nothing saved is lost; --save moves them there.
  std::string form_file = options.form_file;
  // Naming a form or a profile turns this fallback off. When it does apply, form_file differs from
  // options.form_file, and the code below uses that difference to tell the old default form from
  // one the user named.
  if (form_file.empty() && options.profile.empty() && !std::filesystem::exists(account_file) &&
      std::filesystem::exists(chat::default_form_file())) {
    form_file = chat::default_form_file();
  }
  asio::io_context io;
  const bool colour =
      chat::colour_wanted(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
  // On a terminal, lines are printed above the line being typed (set up at the end).
  std::unique_ptr<hostio::TerminalEditor> editor;
  // The editor is captured by reference and is still empty here, so notes shown before the editor
  // exists, or after finish has reset it, go to standard output. The flush matters when output is
  // a pipe, where stdio would otherwise hold lines back.
  chat::Screen screen(colour, chat::clock_now, [&](std::string line) {
    if (editor) return editor->print(line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  std::unique_ptr<chat::Conversation> conversation;
  // Drops an event while there is no conversation. The form and its callbacks are made well before
  // the conversation, and the teardown in finish resets the conversation before the form, so
  // events may arrive at either end without a receiver.
  const auto with_conversation = [&](auto f) {
    if (conversation) f(*conversation);
  };
  std::unique_ptr<console::ContainerForm> form;
  chat::ChatSettings settings;
  try {
    form = std::make_unique<console::ContainerForm>(
        io, ComponentWatch{
                .peer_closed =
                    [&](const String& s) { with_conversation([&](auto& c) { c.peer_closed(s); }); },
                .socket_error =
                    [&](const String& s, const SocketError& e) {
                      with_conversation([&](auto& c) { c.socket_error(s, e); });
                    },
                .mail_counted =
                    [&](std::int16_t n) { with_conversation([&](auto& c) { c.mail_counted(n); }); },
                // The screening sees each retrieved message instead (set_message_filter).
                .message_retrieved = nullptr,
                .reach =
                    [&](const String& component, const String& text) {
                      with_conversation([&](auto& c) { c.reach(component, text); });
                    },
                .mail_failed =
                    [&](const String& component, const MailFailure& f) {
                      with_conversation([&](auto& c) { c.mail_failed(component, f); });
                    },
            });
    // The sources are read in turn into one value: the form's control, the host settings beside
    // the form, then the account file. What the command line gave is merged in last and the result
    // is written back to the control, so a form saved below holds the merged settings and not just
    // the loaded ones.
    chat::ChatSettings saved;
    if (!form_file.empty()) {
      // A form that does not exist is accepted only together with --save, which writes it further
      // down. Without --save it is an error, so a mistyped name does not pass as a form without
      // settings.
      if (std::filesystem::exists(form_file)) {
        form->load(form_file);
        saved = chat::read_control_settings(form->control());
        chat::read_host_settings(chat::host_settings_file(form_file), saved);
      } else if (!options.save) {
        return fail(kFailed, "there is no form " + form_file + " (--save makes it)");
      }
    }
    chat::read_account_file(account_file, saved);
    settings = chat::merge(saved, options.given);
    chat::write_control_settings(form->control(), settings);
    form->components().set_advertised_address(from_utf8(settings.local_ip));
    if (options.save) {
      // Saved before any password reaches the control; neither file ever holds one.
      std::filesystem::create_directories(std::filesystem::absolute(account_file).parent_path());
      chat::write_account_file(account_file, settings);
      screen.show(chat::Screen::Kind::Note, "settings saved in " + account_file);
      // Only a form the user named is written back. The old default form is left as it is: once
      // the account file has been written, that file's existence keeps the fallback above from
      // choosing the form again.
      if (!options.form_file.empty()) {
        std::filesystem::create_directories(std::filesystem::absolute(form_file).parent_path());
        form->save(form_file);
        screen.show(chat::Screen::Kind::Note, "the control's settings saved in " + form_file);
      }
    } else if (form_file != options.form_file) {
      // Reached without --save when the two names differ, which means that the fallback chose the
      // old default form.
      screen.show(chat::Screen::Kind::Note, "settings read from " + form_file +
                                                ", as older versions kept them; --save keeps "
                                                "them in " +
                                                account_file);
    }
  } catch (const Error& e) {
    return fail(kFailed, to_utf8(e.description()));
  } catch (const std::filesystem::filesystem_error& e) {
    return fail(kFailed, e.what());
  }
  // Checked after saving, so --save keeps even an incomplete set of settings, and the program then
  // ends with the hint about what is still missing.
  if (const std::optional<std::string> hint = chat::missing_setting(role, settings)) {
    return fail(kUsage, *hint);
  }

  try {
    MailSettings mail;
    mail.recent_window = chat::recent_window_for(options.since_minutes);
    mail.ca_file = settings.ca_file;
    mail.smtp_username = settings.smtp_user;
    chat::apply_mail_login(settings, mail);
    // A login with a token takes no password: none is asked for.
    if (role == chat::Role::Wait && !logs_in_with_token(mail.login, mail.token_command)) {
      // Only the waiting role is asked for the POP3 password. When there is none, password() has
      // already printed the reason, so returning the code is all that is left to do.
      const std::optional<std::string> p =
          password(options.password_file, chat::kPasswordVariable, settings.password_command,
                   "POP3", settings.user);
      if (!p) return kUsage;
      form->control().set_qpassword(from_utf8(*p));
    }
    // Unlike the POP3 password this one does not depend on the role: an SMTP user without a token
    // login is enough for it to be looked for.
    if (!settings.smtp_user.empty() && !logs_in_with_token(mail.login, mail.smtp_token_command)) {
      const std::optional<std::string> p =
          password(options.smtp_password_file, chat::kSmtpPasswordVariable,
                   settings.smtp_password_command, "SMTP", settings.smtp_user);
      if (!p) return kUsage;
      mail.smtp_password = *p;
    }
    // Handed over last, once the login and the SMTP password are filled in.
    form->components().set_mail_settings(mail);
  } catch (const hostio::UsageError& e) {
    // A UsageError from this block ends with kFailed, while one from parsing the arguments ended
    // with kUsage.
    return fail(kFailed, e.what());
  } catch (const Error& e) {
    return fail(kFailed, to_utf8(e.description()));
  }

  int result = kDone;
  // Keeps io.run() from returning whenever no handler happens to be pending. finish releases it,
  // which also lets the final drain end early once nothing is left to send.
  auto keep_running = asio::make_work_guard(io);
  std::unique_ptr<hostio::LineReader> reader;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Ends the program with `code`. It may be called from inside the conversation, so it only
  // records the code and posts the teardown; resetting the conversation right here could destroy
  // an object whose method is still running.
  const auto finish = [&](int code) {
    result = code;
    // Torn down from the loop, outside the handler that finished.
    asio::post(io, [&] {
      // The order counts: the input sources go first so that nothing more is typed into the
      // conversation, then the conversation, which works on form->control(), and then the form.
      // io.stop() makes run() return even if handlers are still queued; the drain at the end of
      // main picks those up.
      signals.cancel();
      reader.reset();
      editor.reset();
      conversation.reset();
      form.reset();
      keep_running.reset();
      io.stop();
    });
  };
  // Who may call, and how failures are tried again.
  std::optional<chat::AnsweredInvitations> answered;
  // Declared after `answered`, with which it is built, so that it is destroyed first. For a caller
  // both stay empty.
  std::optional<chat::CallerScreening> screening;
  if (role == chat::Role::Wait) {
    try {
      answered.emplace(chat::default_answered_file());
    } catch (const Error& e) {
      return fail(kFailed, to_utf8(e.description()));
    }
    screening.emplace(screen, chat::screening_rules(options, settings, isatty(STDIN_FILENO) == 1),
                      *answered);
    // with_conversation would not do here, because it drops the call when there is no conversation
    // and `decide` would go unanswered. The message is answered with false in that case; otherwise
    // the conversation takes over `decide`.
    form->components().set_message_filter(
        [&](const String& message, std::function<void(bool)> decide) {
          if (!conversation) return decide(false);
          conversation->screen_message(message, std::move(decide));
        });
  }
  conversation = std::make_unique<chat::Conversation>(
      io, form->control(), role, screen, finish,
      chat::chat_flow(role, options, settings, chat::recent_window_for(options.since_minutes)),
      screening ? &*screening : nullptr);
  form->components().set_link_security(options.link);
  form->components().set_port_mapping(options.map_port);
  form->components().set_link_watch([&](const String& socket, bool secure) {
    with_conversation([&](auto& c) { c.link_established(socket, secure); });
  });
  // Cancelling the signal set in finish completes this wait with an error, which is ignored. A
  // real signal becomes the usual shell exit code: SIGINT (2) gives 130, SIGTERM (15) gives 143.
  signals.async_wait([&](const std::error_code& ec, int signal) {
    if (!ec) with_conversation([&](auto& c) { c.interrupt(128 + signal); });
  });
  // Started only after the message filter, link security, port mapping and link watch are in
  // place, so the first connection already runs under them.
  conversation->start();
  // The one way in for typed input, shared by the terminal editor and the line reader, so the
  // conversation does not learn which of the two is in use. The limit named for a line that is too
  // long is the default of ReadLimits, as neither source is given another.
  const auto typed = [&](const hostio::Input& input) {
    with_conversation([&](auto& c) {
      switch (input.kind) {
        case hostio::Input::Kind::Line:
          return c.input(input.text);
        case hostio::Input::Kind::TooLong:
          return c.line_too_long(hostio::ReadLimits{}.line);
        case hostio::Input::Kind::End:
          return c.end_of_input();
      }
    });
  };
  // Exactly one of the two is made: the editor when hostio finds both ends fit for it, otherwise
  // the plain reader, for instance for piped input.
  if (hostio::TerminalEditor::wanted(STDIN_FILENO, STDOUT_FILENO)) {
    editor = std::make_unique<hostio::TerminalEditor>(io, STDIN_FILENO, STDOUT_FILENO, "> ", typed);
  } else {
    reader = std::make_unique<hostio::LineReader>(io, STDIN_FILENO, [&] {
      // Takes inputs until none is ready, since one wake-up may find several lines waiting. The
      // reader is tested each time round because finish resets it.
      while (reader) {
        const std::optional<hostio::Input> input = reader->take();
        if (!input) return;
        typed(*input);
      }
    });
  }
  io.run();
  // What the sockets still have queued goes out meanwhile, for a few seconds at most, so that
  // a peer that never closes its end cannot hold the program.
  io.restart();
  // A stopped context runs no handlers until it is restarted. run_for returns before the limit if
  // the work runs out, so the full wait is spent only when something is still pending.
  io.run_for(kDrainLimit);
  return result;
}
