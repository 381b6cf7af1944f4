#include "chat/wait_progress.h"

namespace plx::chat {

std::string WaitProgress::next_check() const {
  // Two ticks: the one that ends the pass and the decision; shown in whole seconds.
  const std::int32_t seconds = (2 * tick_ms_ + 500) / 1000;
  return "next check in about " + std::to_string(seconds) + " s";
}

std::string WaitProgress::within() const {
  const auto s = window_.count();
  if (s <= 0) return "";
  return " in the last " +
         (s % 60 == 0 ? std::to_string(s / 60) + " min" : std::to_string(s) + " s");
}

std::string WaitProgress::counted(std::int16_t n) {
  count_ = n;
  read_ = 0;
  if (n <= 0) {
    return (window_.count() > 0 ? "no mail arrived" + within()
                                : std::string("the mailbox is empty")) +
           "; " + next_check();
  }
  return std::to_string(n) + (n == 1 ? " message" : " messages") +
         (window_.count() > 0 ? " arrived" + within() : std::string(" in the mailbox")) +
         "; reading one every " + std::to_string((tick_ms_ + 500) / 1000) + " s, newest first";
}

std::string WaitProgress::retrieved(bool invitation) {
  ++read_;
  const std::string where = "message " + std::to_string(read_) + " of " + std::to_string(count_);
  // What becomes of an invitation is for the screening to say.
  if (invitation) return where + ": an invitation";
  if (read_ >= count_) return where + ": no invitation; " + next_check();
  return where + ": no invitation";
}

}  // namespace plx::chat
