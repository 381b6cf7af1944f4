// The count of one answer of a server against its ReplyLimits, kept by a dialogue as the lines
// come, so that a server that never ends an answer (an endless multi-line reply, untagged
// responses without end) ends the session however fast or slowly it talks. Plain code.
#pragma once

#include <cstddef>
#include <string>

#include "mail/mail_settings.h"

namespace plx {

class ReplyBound {
 public:
  explicit ReplyBound(ReplyLimits limits) : limits_(limits) {}

  // A new answer begins: the command that asks for it has been sent.
  void restart() { lines_ = bytes_ = 0; }
  // Counts a line of `bytes` bytes, its end included; false once the answer is over a limit.
  bool take(std::size_t bytes) {
    ++lines_;
    bytes_ += bytes;
    return lines_ <= limits_.lines && bytes_ <= limits_.bytes;
  }
  // The status text once take() was false, for the answer `what` names ("the answer to
  // EHLO"): "the answer to EHLO holds more than 10000 lines", "... is longer than 1048576
  // bytes".
  std::string overflow(const std::string& what) const {
    if (lines_ > limits_.lines) {
      return what + " holds more than " + std::to_string(limits_.lines) + " lines";
    }
    return what + " is longer than " + std::to_string(limits_.bytes) + " bytes";
  }

 private:
  ReplyLimits limits_;
  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace plx
