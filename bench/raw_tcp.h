// The baselines: the same bytes over plain blocking TCP sockets between two processes on
// loopback, written as a plain program would.
#pragma once

#include <cstddef>
#include <string_view>

#include "bench/socket_stream.h"

namespace plx::bench {

enum class RawWrites {
  each_text,  // one write per text
  // Texts gathered into a buffer of kRawWriteBuffer bytes, written when the next would not fit
  // (a text as large as the buffer goes out on its own): what a program that buffers its
  // output does, and the fair baseline for small texts.
  buffered,
};
inline constexpr std::size_t kRawWriteBuffer = 64 << 10;

// Seconds from connecting until the receiving process has read `count` copies of `text` and
// its answer has come back. Sent `windowed`, the receiver answers and the sender waits for the
// answers as the socket stream's do, so that both streams do the same work.
double raw_stream_seconds(std::string_view text, std::size_t count, RawWrites writes,
                          Sending sending);

// Seconds for `count` round trips of `text`: send it, and wait for the peer to send it back.
double raw_round_trip_seconds(std::string_view text, std::size_t count);

}  // namespace plx::bench
