// One conversation of parlix-chat on the loop: starts the role, shows what the control and the
// components report, sends the lines typed once connected, and ends on /quit, the end of
// input, the other side's close or a broken connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "chat/caller_screening.h"
#include "chat/chat_options.h"
#include "chat/retry_schedule.h"
#include "chat/screen.h"
#include "chat/wait_progress.h"
#include "control/parlix.h"
#include "mail/mail_failure.h"
#include "platform/winsock.h"

namespace plx::chat {

// The exit codes of parlix-chat.
namespace exit_code {
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
}  // namespace exit_code

// How one conversation treats mail failures and the wait for an answer.
struct Flow {
  std::string server{};   // the role's mail server as the user wrote it (--smtp or --pop)
  std::string ca_file{};  // --ca-file, for the hint of an untrusted certificate
  std::chrono::seconds retry_for{std::chrono::minutes(10)};  // transient failures, from the first
  std::chrono::seconds give_up_after{0};  // call: no answer this long ends it; 0: never
  std::chrono::seconds window{std::chrono::minutes(15)};  // the reader's window of recent mail
};

// The flow of `role` from the command line and the settings; `window` is the reader's window
// of recent mail.
Flow chat_flow(Role role, const ChatOptions& options, const ChatSettings& settings,
               std::chrono::seconds window);

// The reader's window of recent mail for a wait that takes in `since_minutes` before it began:
// the default window, or longer.
std::chrono::seconds recent_window_for(int since_minutes);

class Conversation {
 public:
  // Text that arrived without a line end is shown after this long without more.
  static constexpr std::chrono::milliseconds kPartialLineDelay{300};
  // While the caller waits for the answer, how long it has waited is shown this often.
  static constexpr std::chrono::seconds kWaitingNote{30};

  // Attaches to the control's events; `finish(code)` runs once, when the conversation is over
  // (the role's end is closed by then). `control`, `screen` and `screening` must outlive the
  // conversation; `screening` decides on the invitations a waiter finds (none for a caller).
  Conversation(asio::io_context& io, parlix& control, Role role, Screen& screen,
               std::function<void(int code)> finish, Flow flow = {},
               CallerScreening* screening = nullptr);

  // Calls qconnect or qlisten; a failure is shown and finishes with kFailed.
  void start();

  // A line typed: "/quit" ends, an answer to the screening's question is taken as such,
  // anything else is sent once connected.
  void input(const std::string& line);
  // A line typed that was longer than `limit` bytes: it is not sent.
  void line_too_long(std::size_t limit);
  void end_of_input();
  // Ends with `code`, e.g. on a signal.
  void interrupt(int code);

  // From the components' watch.
  void peer_closed(const String& socket);
  void socket_error(const String& socket, const SocketError& error);
  void mail_counted(std::int16_t n);
  void mail_failed(const String& component, const MailFailure& failure);
  // The factory's MessageFilter: shows the message's place in the pass and screens it.
  void screen_message(const String& message, std::function<void(bool pass)> decide);
  void link_established(const String& socket, bool secure);
  // How the caller is reached (ComponentWatch::reach): shown to the role it concerns.
  void reach(const String& component, const String& text);

  bool connected() const { return connected_; }

 private:
  const char16_t* socket_name() const;
  void status(const String& text);
  void received(const String& text);
  void close_and_finish(int code);
  void show_waiting();
  void invitation_sent();
  // Tries the role's mail request once more: a new invitation, or a new check.
  void try_again();
  // What a waiter that could not reach the caller shows.
  std::string unreachable_caller(const SocketError& error) const;

  parlix& control_;
  Role role_;
  Screen& screen_;
  std::function<void(int)> finish_;
  LineAssembler lines_;
  asio::steady_timer partial_timer_;
  asio::steady_timer waiting_timer_;
  asio::steady_timer give_up_timer_;
  asio::steady_timer retry_timer_;
  std::chrono::steady_clock::time_point invited_;
  Flow flow_;
  CallerScreening* screening_;
  RetrySchedule retries_;
  WaitProgress progress_;
  bool connected_ = false;
  bool finished_ = false;
  bool warned_plain_ = false;
};

}  // namespace plx::chat
