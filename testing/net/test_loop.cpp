/*
 * Steps an io_context under a steady-clock deadline, so a stalled test ends.
 */
#include "testing/net/test_loop.h"

namespace plx::test {

bool run_until(asio::io_context& io, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    // Zero without a stop means the deadline passed; the loop then tests done() once more before
    // giving up.
    if (io.run_one_until(deadline) == 0 && io.stopped()) return done();
  }
  return true;
}

void run_for(asio::io_context& io, std::chrono::milliseconds duration) {
  io.restart();
  io.run_for(duration);
}

}  // namespace plx::test
