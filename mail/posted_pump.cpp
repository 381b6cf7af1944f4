/*
 * Posts at most one pending run, clearing the mark before pump_ so that the pump itself can post
 * another.
 */
#include "mail/posted_pump.h"

namespace plx {

void PostedPump::post() {
  if (posted_) return;
  posted_ = true;
  loop_.post([this, alive = alive_token()] {
    if (alive.expired()) return;
    posted_ = false;
    pump_();
  });
}

}  // namespace plx
