// A mail component's pump, run from the loop: requests are queued by calls and served later,
// so that no event is ever raised from inside a call.
#pragma once

#include <functional>
#include <memory>

#include "mail/mail_loop.h"

namespace plx {

class PostedPump {
 public:
  PostedPump(MailLoop& loop, std::function<void()> pump) : loop_(loop), pump_(std::move(pump)) {}
  PostedPump(const PostedPump&) = delete;
  PostedPump& operator=(const PostedPump&) = delete;

  // Runs the pump from the loop, soon; a run already posted serves this one too. Nothing runs
  // once this is destroyed.
  void post();
  // Expires when this is destroyed: the owner's other handlers (timers, events it raises that
  // may destroy it) check it before touching the owner.
  std::weak_ptr<int> alive_token() const { return alive_; }

 private:
  MailLoop& loop_;
  std::function<void()> pump_;
  bool posted_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace plx
