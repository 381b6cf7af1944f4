/*
 * Moves one connection's data through its SecureChannel by way of buffers on the SocketConnection:
 * plain_out is sealed into wire_out, which queue_wire_out() passes on, and arriving records are
 * opened into plain_in.
 */
#include "net/record_pump.h"

namespace plx::record_pump {

void seal(SocketConnection& c) {
  if (!c.tls || c.plain_out.empty()) return;
  c.tls->send(c.plain_out, c.wire_out);
  c.plain_out.clear();
  c.queue_wire_out();
}

void seal_and_end(SocketConnection& c) {
  if (!c.tls) return;
  seal(c);
  c.tls->close(c.wire_out);
  c.queue_wire_out();
}

Opened open(SocketConnection& c, std::string_view wire) {
  if (!c.tls) return {.plain = wire};
  c.plain_in.clear();
  const SecureChannel::Status status = c.tls->receive(wire, c.wire_out, c.plain_in);
  // Queued before the status is looked at, so an alert goes out even when the channel failed.
  c.queue_wire_out();
  switch (status) {
    case SecureChannel::Status::failed:
      return {.broken = true};
    case SecureChannel::Status::closed:
      return {.plain = c.plain_in, .ended = true};
    case SecureChannel::Status::handshaking:
    case SecureChannel::Status::established:
      break;
  }
  return {.plain = c.plain_in};
}

}  // namespace plx::record_pump
