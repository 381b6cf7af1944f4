// The chat through two controls in two processes: each a parlix on the real loop with
// AsioComponentFactory, the mail components the fakes of testing/. The callee's fake mailbox
// delivers an invitation for 127.0.0.1, the two meet on port 4900 as in real use, then the
// caller streams with qcsendmessage or pings with it, and the callee's host answers from its
// qmessagereceived. Port 4900 is fixed: call enter_private_network first.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/value.h"

namespace plx::bench {

// Makes this process (and the processes it starts) use a network namespace of its own with
// only the loopback interface, up. False when that is not possible (not root).
bool enter_private_network();

// Seconds of each of `runs` streams of `count` copies of `text`, from the connection to the
// callee's answer that it has all; the callee answers every 128 Ki units and the caller keeps
// at most 512 Ki units unanswered, as bench/socket_stream.h does.
std::vector<double> chat_stream_seconds(const String& text, std::size_t count, int runs);

// Seconds of each of `runs` batches of `count` round trips of `text`.
std::vector<double> chat_round_trip_seconds(const String& text, std::size_t count, int runs);

}  // namespace plx::bench
