// What every socket component does alike, on whatever loop it runs (components/tcp_socket.h on
// asio, qt/qt_socket.h on Qt's): the refusals of its calls, the way it raises its events, the
// ticket its handlers check, its LocalIP and the listener it opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include <asio/ip/tcp.hpp>

#include "link/link_key.h"
#include "link/link_security.h"
#include "net/socket_connection.h"
#include "platform/value.h"

namespace plx::socket_rules {

// Calls a copy of the handler: the handler may destroy the socket, and its events with it.
template <class F, class... Args>
void raise(const F& handler, Args&&... args) {
  if (!handler) return;
  F copy = handler;
  copy(std::forward<Args>(args)...);
}

// Raises the event, then runs `then`, also when the handler throws: the exception leaves the
// loop, and the socket goes on as if the handler had returned.
template <class F, class Then, class... Args>
void raise_then(const F& handler, Then&& then, Args&&... args) {
  try {
    raise(handler, std::forward<Args>(args)...);
  } catch (...) {
    then();
    throw;
  }
  then();
}

// What a handler checks before it touches the socket: `alive()` while the socket exists,
// `current()` while also no Close or failure has ended what it belonged to.
class Ticket {
 public:
  explicit Ticket(const std::shared_ptr<std::uint64_t>& generation)
      : generation_(generation), value_(*generation) {}
  bool alive() const { return !generation_.expired(); }
  bool current() const {
    const auto g = generation_.lock();
    return g && *g == value_;
  }

 private:
  std::weak_ptr<std::uint64_t> generation_;
  std::uint64_t value_;
};

// Throws Error(number, description) unless `ok`.
void require(bool ok, std::int32_t number, const char16_t* description);
// A port as set: 380 outside 0 to 65535.
std::uint16_t checked_port(std::int32_t port);

// Listen's key, taken also when Listen then fails, so that a key never outlives the listen it
// was made for: the key the sender offered last, none with the link `off` (or no context).
// 40006 under `require` without one. `security` is what the listener keeps to: `off` without
// a key.
std::shared_ptr<const LinkKey> take_listen_key(LinkContext* context, LinkSecurity& security);

// Connect's refusals: 40006 unless State is 0, 40014 without a RemoteHost or RemotePort.
void check_connect(std::int16_t state, const String& host, std::uint16_t port);

// Opens `acceptor` on `port` of every interface, both families on one socket (IPv4 alone
// where the system has no IPv6), bound and listening. On a failure it is closed again and the
// failure returned.
std::error_code open_listener(asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

// LocalIP: the local address of `connected` (IPv4 as such, also on a listener of both
// families) when there is one; else `advertised` when it is set and IPv4 (an IPv6 one goes
// into the key line's candidates, the invitation's sentence holds IPv4); else the machine's
// default (net/local_address.h).
String local_ip(const asio::ip::tcp::socket* connected,
                const std::shared_ptr<const String>& advertised);

// The bytes queued on `c` that the system has not taken yet: text waiting to be sealed and the
// outbox (which still holds what a write in flight has not taken).
std::size_t unsent(const SocketConnection& c);

// SendData's refusal 10055 when `data` would leave more than `limit` (kDefaultSendLimit when
// null) unsent on `c`.
void check_room(const SocketConnection& c, const std::shared_ptr<const std::size_t>& limit,
                const String& data);

}  // namespace plx::socket_rules
