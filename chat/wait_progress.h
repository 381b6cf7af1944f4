// What the waiter shows while it polls its mailbox, from the mailbox reader's answers: how many
// messages there are, which one was read and whether it held an invitation, and when the next
// check comes, so that nobody wonders whether it hangs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/value.h"

namespace plx::chat {

class WaitProgress {
 public:
  // `tick_ms` is the interval of the control's two timers: a pass ends one tick after the last
  // request and the decision comes one tick after that.
  explicit WaitProgress(std::int32_t tick_ms) : tick_ms_(tick_ms) {}

  // The reader counted `n` messages.
  std::string counted(std::int16_t n);
  // The reader handed over the next message of the pass.
  std::string retrieved(const String& message);

 private:
  std::string next_check() const;

  std::int32_t tick_ms_;
  std::int32_t count_ = 0;
  std::int32_t read_ = 0;
  bool found_ = false;
};

}  // namespace plx::chat
