#include "chat/wait_progress.h"

#include "platform/invitation.h"
#include "platform/text.h"

namespace plx::chat {

std::string WaitProgress::next_check() const {
  // Two ticks: the one that ends the pass and the decision; shown in whole seconds.
  const std::int32_t seconds = (2 * tick_ms_ + 500) / 1000;
  return "next check in about " + std::to_string(seconds) + " s";
}

std::string WaitProgress::counted(std::int16_t n) {
  count_ = n;
  read_ = 0;
  found_ = false;
  if (n <= 0) return "the mailbox is empty; " + next_check();
  return std::string("the mailbox holds ") + std::to_string(n) +
         (n == 1 ? " message" : " messages") + "; reading one every " +
         std::to_string((tick_ms_ + 500) / 1000) + " s, newest first";
}

std::string WaitProgress::retrieved(const String& message) {
  ++read_;
  const std::string where = "message " + std::to_string(read_) + " of " + std::to_string(count_);
  if (!found_) {
    if (const std::optional<String> ip = findcallerip(message)) {
      found_ = true;
      return where + ": an invitation from " + to_utf8(*ip) + "; connecting shortly";
    }
  }
  if (read_ >= count_) return where + ": no invitation; " + next_check();
  return where + ": no invitation";
}

}  // namespace plx::chat
