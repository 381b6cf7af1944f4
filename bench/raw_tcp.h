// The baselines: the same bytes over plain blocking TCP sockets between two processes on
// loopback, written as a plain program would, one write per text.
#pragma once

#include <cstddef>
#include <string_view>

namespace plx::bench {

// Seconds from connecting until the receiving process has read `count` copies of `text` and
// its one-byte answer has come back.
double raw_stream_seconds(std::string_view text, std::size_t count);

// Seconds for `count` round trips of `text`: send it, and wait for the peer to send it back.
double raw_round_trip_seconds(std::string_view text, std::size_t count);

}  // namespace plx::bench
