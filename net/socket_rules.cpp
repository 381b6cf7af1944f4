/*
 * Checks a socket's calls and answers questions about its addresses and queued output. A refused
 * call throws an Error, while open_listener() returns the system's failure as a code and leaves
 * the reporting to its caller. check_room() relies on unsent() to keep the output waiting on a
 * connection within a limit.
 */
#include "net/socket_rules.h"

#include <asio/ip/v6_only.hpp>

#include "net/local_address.h"
#include "net/socket_error.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/winsock.h"

namespace plx::socket_rules {

using tcp = asio::ip::tcp;

void require(bool ok, std::int32_t number, const char16_t* description) {
  if (!ok) throw Error(number, description);
}

std::uint16_t checked_port(std::int32_t port) {
  // Checked before the narrowing, which would turn 65536 into 0. Port 0 itself passes here;
  // check_connect() refuses it.
  require(port >= 0 && port <= 65535, socket_error::kInvalidPropertyValue,
          u"Invalid property value: a port is 0 to 65535");
  return static_cast<std::uint16_t>(port);
}

std::shared_ptr<const LinkKey> take_listen_key(LinkContext* context, LinkSecurity& security) {
  security = context ? context->security : LinkSecurity::off;
  std::shared_ptr<const LinkKey> key =
      security == LinkSecurity::off ? nullptr : context->keys.take_offered();
  require(key || security != LinkSecurity::require, socket_error::kWrongState,
          u"Listen needs the key of an invitation: a secure link is required");
  // Reached without a key just when a secure link was not required: the listener then goes on in
  // plain text.
  if (!key) security = LinkSecurity::off;
  return key;
}

void check_connect(std::int16_t state, const String& host, std::uint16_t port) {
  require(state == winsock_state::Closed, socket_error::kWrongState,
          u"Connect needs a closed socket");
  require(!host.empty(), socket_error::kInvalidArgument, u"Connect needs a RemoteHost");
  require(port != 0, socket_error::kInvalidArgument, u"Connect needs a RemotePort from 1 to 65535");
}

std::error_code open_listener(tcp::acceptor& acceptor, std::uint16_t port) {
  std::error_code ec;
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  // Decided after both steps: a system that opens an IPv6 socket but will not let it take IPv4 as
  // well also falls back to IPv4 alone.
  const bool both = !ec;
  if (!both) {
    acceptor.close(ec);
    acceptor.open(tcp::v4(), ec);
  }
  // Has to come before bind(), which is where the option takes effect.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) {
    acceptor.bind(both ? tcp::endpoint(asio::ip::address_v6::any(), port)
                       : tcp::endpoint(asio::ip::address_v4::any(), port),
                  ec);
  }
  if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) {
    // A code of its own, so that closing does not overwrite the failure to be returned.
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

String local_ip(const tcp::socket* connected, const std::shared_ptr<const String>& advertised) {
  if (connected) {
    std::error_code ec;
    const auto endpoint = connected->local_endpoint(ec);
    if (!ec) {
      asio::ip::address a = endpoint.address();
      // A socket of both families shows an IPv4 connection's address in IPv6 form; unwrapped, it
      // reads as plain IPv4.
      if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
      }
      return from_utf8(a.to_string());
    }
  }
  // A colon occurs in every IPv6 address and in no IPv4 one.
  if (advertised && !advertised->empty() && advertised->find(u':') == String::npos) {
    return *advertised;
  }
  return from_utf8(default_local_address());
}

std::size_t unsent(const SocketConnection& c) {
  return c.plain_out.size() + c.outbox.size();
}

void check_room(const SocketConnection& c, const std::shared_ptr<const std::size_t>& limit,
                const String& data) {
  const std::size_t most = limit ? *limit : kDefaultSendLimit;
  const std::size_t queued = unsent(c);
  // The comparison keeps the unsigned subtraction from wrapping when more than the limit is
  // already queued. With a limit of 900 and 600 queued, room is 300: a text of 100 units passes
  // unmeasured, one of 101 is measured and refused if it takes over 300 bytes. An empty text
  // always passes.
  const std::size_t room = queued < most ? most - queued : 0;
  // Three bytes a unit at most: only a text near the limit is measured.
  if (data.size() > room / 3 && utf8_size(data) > room) {
    throw Error(winsock_error::kNotReading, winsock_error::kNotReadingText);
  }
}

}  // namespace plx::socket_rules
