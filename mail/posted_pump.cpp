#include "mail/posted_pump.h"

#include <asio/post.hpp>

namespace plx {

void PostedPump::post() {
  if (posted_) return;
  posted_ = true;
  asio::post(io_, [this, alive = alive_token()] {
    if (alive.expired()) return;
    posted_ = false;
    pump_();
  });
}

}  // namespace plx
