// One conversation of parlix-chat on the loop: starts the role, shows what the control and the
// components report, sends the lines typed once connected, and ends on /quit, the end of
// input, the other side's close or a broken connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "chat/chat_options.h"
#include "chat/screen.h"
#include "chat/wait_progress.h"
#include "control/parlix.h"
#include "platform/winsock.h"

namespace plx::chat {

// The exit codes of parlix-chat.
namespace exit_code {
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
}  // namespace exit_code

class Conversation {
 public:
  // Text that arrived without a line end is shown after this long without more.
  static constexpr std::chrono::milliseconds kPartialLineDelay{300};
  // While the caller waits for the answer, how long it has waited is shown this often.
  static constexpr std::chrono::seconds kWaitingNote{30};

  // Attaches to the control's events; `finish(code)` runs once, when the conversation is over
  // (the role's end is closed by then). `control` and `screen` must outlive the conversation.
  Conversation(asio::io_context& io, parlix& control, Role role, Screen& screen,
               std::function<void(int code)> finish);

  // Calls qconnect or qlisten; a failure is shown and finishes with kFailed.
  void start();

  // A line typed: "/quit" ends, anything else is sent once connected.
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
  void message_retrieved(const String& message);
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

  parlix& control_;
  Role role_;
  Screen& screen_;
  std::function<void(int)> finish_;
  LineAssembler lines_;
  asio::steady_timer partial_timer_;
  asio::steady_timer waiting_timer_;
  std::chrono::steady_clock::time_point invited_;
  WaitProgress progress_;
  bool connected_ = false;
  bool finished_ = false;
  bool warned_plain_ = false;
};

}  // namespace plx::chat
