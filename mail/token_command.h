// The token command: the helper of the user's choice that obtains and refreshes an OAuth 2.0
// access token and prints it, run the way mail tools run one. It runs without a shell (the
// program is looked up on PATH), with standard input from /dev/null and standard error left to
// the host's, in a process group of its own, on a thread of its own so that the loop never
// waits for it, and for a bounded time: past the time-out, or past kMaxTokenOutput bytes, its
// processes are killed. Its first line, without the line end, is the token.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/mail_loop.h"

namespace plx {

// More output than this is no token.
inline constexpr std::size_t kMaxTokenOutput = 16 * 1024;

// What one run yields: the token, or why there is none ("the token command printed no token").
// The token is wiped on destruction.
struct TokenOutcome {
  std::string token;
  std::string failure;  // a status text, empty when there is a token

  TokenOutcome() = default;
  TokenOutcome(const TokenOutcome&) = delete;
  TokenOutcome& operator=(const TokenOutcome&) = delete;
  ~TokenOutcome();
};

// Runs `command` (program and arguments) and waits for it, at most `timeout`; blocks. A write
// to `cancel_fd` (when not -1) ends the run at once: its processes are killed, and the outcome
// says it was cancelled.
void run_token_command(const std::vector<std::string>& command, std::chrono::milliseconds timeout,
                       int cancel_fd, TokenOutcome& outcome);

// One run at a time of a token command for a client on the loop: started from the loop, its
// outcome handed to `done` from the loop, never from inside run() and never after this object
// is destroyed. Destroying it while a run goes on kills that run's processes and waits only for
// them to be reaped.
class TokenCommand {
 public:
  using Done = std::function<void(TokenOutcome& outcome)>;

  explicit TokenCommand(MailLoop& loop) : loop_(loop) {}
  explicit TokenCommand(asio::io_context& io) : own_loop_(asio_mail_loop(io)), loop_(*own_loop_) {}
  ~TokenCommand();
  TokenCommand(const TokenCommand&) = delete;
  TokenCommand& operator=(const TokenCommand&) = delete;

  // Starts a run of `command`; only when none is running.
  void run(std::vector<std::string> command, std::chrono::milliseconds timeout, Done done);
  bool running() const { return run_ != nullptr; }
  // Ends the run there is, if any; its `done` is not called.
  void cancel();

 private:
  struct Run;

  std::shared_ptr<MailLoop> own_loop_;  // asio's, when made for an io_context
  MailLoop& loop_;
  std::shared_ptr<Run> run_;
};

}  // namespace plx
