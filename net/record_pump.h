// Between the socket component's text and the bytes on the wire of one connection. On a plain
// link they are the same bytes: text is encoded straight into the outbox, and what arrived is
// handed on where it lies in the read buffer. On a secure link the connection's SecureChannel
// seals the plain text in plain_out into records in the outbox, and opens the records that
// arrive into plain_in. Nothing here starts a write: the caller does once the outbox holds
// bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

#include "net/socket_connection.h"

namespace plx::record_pump {

// Encodes text to send: straight into the outbox on a plain link, into plain_out on a secure
// one (sealed by seal).
inline void encode_text(SocketConnection& c, Utf16StreamEncoder& encoder,
                        std::u16string_view text) {
  if (c.tls) return encoder.encode(text, c.plain_out);
  encoder.encode(text, c.outbox);
}
// Ends the text: a high surrogate still waiting goes out as U+FFFD.
inline void finish_text(SocketConnection& c, Utf16StreamEncoder& encoder) {
  if (c.tls) return encoder.finish(c.plain_out);
  encoder.finish(c.outbox);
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
