// Between the socket component's text and the bytes on the wire of one connection. On a plain
// link they are the same bytes: text is encoded straight into the outbox, and what arrived is
// handed on where it lies in the read buffer. On a secure link the connection's SecureChannel
// seals the plain text in plain_out into records in the outbox, and opens the records that
// arrive into plain_in. Nothing here starts a write: the caller does once the outbox holds
// bytes (SocketConnection::start_writing).
#pragma once

#include <string>
#include <string_view>

#include "net/socket_connection.h"

namespace plx::record_pump {

// Where text to send is encoded to.
inline std::string& text_out(SocketConnection& c) {
  return c.tls ? c.plain_out : c.outbox;
}

// Seals what waits in plain_out into the outbox.
void seal(SocketConnection& c);
// Seals what waits, then ends the secure link: its close_notify follows the last record.
void seal_and_end(SocketConnection& c);

struct Opened {
  std::string_view plain = {};  // what arrived, maybe nothing; valid until the next read
  bool ended = false;           // the peer ended the secure link after it
  bool broken = false;          // a record failed its check: nothing else counts
};
// Opens the bytes `wire` that arrived. What the channel answers them with (an alert, a key
// update) goes into the outbox.
Opened open(SocketConnection& c, std::string_view wire);

}  // namespace plx::record_pump
