// The socket component's side of the throughput and latency figures: two TcpSockets on loops
// of their own, in two processes on loopback.
#pragma once

#include <cstddef>

#include "platform/value.h"

namespace plx::bench {

inline constexpr std::size_t kAnswerEvery = 128 << 10;
inline constexpr std::size_t kWindow = 512 << 10;

enum class Sending {
  // The receiver answers every kAnswerEvery bytes and the sender keeps at most kWindow bytes
  // unanswered: a sender a little ahead of the network, as a chat host is.
  windowed,
  // Every text is queued in the Connect handler, before the loop runs again (the send limit
  // raised to hold them all): a host that pastes a whole file at once.
  all_at_once,
};

// Seconds from the Connect event until the receiving process has taken `count` copies of
// `text` with GetData in its DataArrival, and its answer has come back.
double socket_stream_seconds(const String& text, std::size_t count, Sending sending);

// Seconds for `count` round trips of `text`: SendData, and wait until the peer, which sends
// back what it takes in each DataArrival, has sent all of it back.
double socket_round_trip_seconds(const String& text, std::size_t count);

}  // namespace plx::bench
