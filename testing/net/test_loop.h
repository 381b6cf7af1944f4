// Bounded runs of a test's loop.
#pragma once

#include <chrono>
#include <functional>

#include <asio/io_context.hpp>

namespace plx::test {

// Runs `io` until `done()` holds, until `limit` has passed, or until `io` has nothing left to
// wait for; returns done().
bool run_until(asio::io_context& io, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `io` for `duration`, e.g. to see that nothing more arrives.
void run_for(asio::io_context& io, std::chrono::milliseconds duration);

}  // namespace plx::test
