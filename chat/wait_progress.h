// What the waiter shows while it polls its mailbox, from the mailbox reader's answers: how many
// messages arrived within the window of recent mail, which one was read and whether it held an
// invitation, and when the next check comes, so that nobody wonders whether it hangs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace plx::chat {

class WaitProgress {
 public:
  // `tick_ms` is the interval of the control's two timers: a pass ends one tick after the last
  // request and the decision comes one tick after that. `window` is the reader's window of
  // recent mail (MailSettings::recent_window; 0: the whole mailbox).
  WaitProgress(std::int32_t tick_ms, std::chrono::seconds window)
      : tick_ms_(tick_ms), window_(window) {}

  // The reader counted `n` messages.
  std::string counted(std::int16_t n);
  // The reader handed over the next message of the pass, an invitation or not.
  std::string retrieved(bool invitation);

 private:
  std::string next_check() const;
  // " in the last 15 min", or "" for the whole mailbox.
  std::string within() const;

  std::int32_t tick_ms_;
  std::chrono::seconds window_;
  std::int32_t count_ = 0;
  std::int32_t read_ = 0;
};

}  // namespace plx::chat
