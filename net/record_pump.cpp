#include "net/record_pump.h"

namespace plx::record_pump {

void seal(SocketConnection& c) {
  if (!c.tls || c.plain_out.empty()) return;
  c.tls->send(c.plain_out, c.outbox);
  c.plain_out.clear();
}

void seal_and_end(SocketConnection& c) {
  if (!c.tls) return;
  seal(c);
  c.tls->close(c.outbox);
}

Opened open(SocketConnection& c, std::string_view wire) {
  if (!c.tls) return {.plain = wire};
  c.plain_in.clear();
  switch (c.tls->receive(wire, c.outbox, c.plain_in)) {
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
