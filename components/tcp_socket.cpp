#include "components/tcp_socket.h"

#include <utility>

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include "link/link_error.h"
#include "net/local_address.h"
#include "net/record_pump.h"
#include "net/socket_error.h"
#include "platform/error.h"

namespace plx {
namespace {

namespace state = winsock_state;

// How long a closed connection may take to send what was queued before it is dropped.
constexpr std::chrono::seconds kFinishSendingLimit{30};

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

void require(bool ok, std::int32_t number, const char16_t* description) {
  if (!ok) throw Error(number, description);
}

// The bytes queued on `c` that the system has not taken yet: text waiting to be sealed and
// the outbox.
std::size_t unsent(const SocketConnection& c) {
  return c.plain_out.size() + c.outbox.size();
}

std::uint16_t checked_port(std::int32_t port) {
  require(port >= 0 && port <= 65535, socket_error::kInvalidPropertyValue,
          u"Invalid property value: a port is 0 to 65535");
  return static_cast<std::uint16_t>(port);
}

}  // namespace

TcpSocket::TcpSocket(asio::io_context& io, WinsockEvents events,
                     std::shared_ptr<const String> advertised_address, Link link,
                     std::shared_ptr<const std::size_t> send_limit)
    : io_(io),
      events_(std::move(events)),
      advertised_address_(std::move(advertised_address)),
      link_(std::move(link)),
      send_limit_(std::move(send_limit)),
      acceptor_(io),
      remote_(io),
      socket_(io) {}

TcpSocket::~TcpSocket() {
  end_sending();
  drop_everything(true);
}

String TcpSocket::LocalIP() {
  if (connection_) {
    std::error_code ec;
    const auto endpoint = connection_->socket.local_endpoint(ec);
    if (!ec) {
      asio::ip::address a = endpoint.address();
      // A connection of IPv4 on the listener of both families.
      if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
      }
      return from_utf8(a.to_string());
    }
  }
  // An IPv6 address of the host's goes into the key line's candidates; the invitation's
  // sentence holds IPv4.
  if (advertised_address_ && !advertised_address_->empty() &&
      advertised_address_->find(u':') == String::npos) {
    return *advertised_address_;
  }
  return from_utf8(default_local_address());
}

void TcpSocket::set_LocalPort(std::int32_t port) {
  local_port_ = checked_port(port);
}

void TcpSocket::set_RemotePort(std::int32_t port) {
  remote_port_ = checked_port(port);
}

std::uint16_t TcpSocket::LocalPort() const {
  std::error_code ec;
  if (state_ == state::Listening) {
    const auto endpoint = acceptor_.local_endpoint(ec);
    if (!ec) return endpoint.port();
  }
  if (connection_) {
    const auto endpoint = connection_->socket.local_endpoint(ec);
    if (!ec) return endpoint.port();
  }
  return local_port_;
}

void TcpSocket::drop_everything(bool finish_sending) {
  ++*generation_;
  std::error_code ignored;
  acceptor_.close(ignored);
  socket_.close(ignored);
  remote_.cancel();
  listen_key_.reset();
  if (listen_mapping_) listen_mapping_->close();
  listen_mapping_.reset();
  dial_key_.reset();
  arriving_.cancel_all();
  if (dialing_) dialing_->cancel();
  dialing_.reset();
  if (eyeballs_) eyeballs_->cancel();
  eyeballs_.reset();
  flush_due_ = false;
  waiting_for_room_ = false;
  if (connection_ && finish_sending && !connection_->outbox.empty()) {
    connection_->finish(kFinishSendingLimit, state_ == state::Closing);
  } else if (connection_) {
    connection_->socket.close(ignored);
  }
  connection_.reset();
}

void TcpSocket::end_sending() {
  if (!connection_) return;
  record_pump::finish_text(*connection_, encoder_);
  record_pump::seal_and_end(*connection_);
}

void TcpSocket::Close() {
  end_sending();
  drop_everything(true);
  received_.clear();
  decoder_ = Utf8StreamDecoder();
  encoder_ = Utf16StreamEncoder();
  state_ = state::Closed;
}

void TcpSocket::Listen() {
  require(state_ == state::Closed, socket_error::kWrongState, u"Listen needs a closed socket");
  const LinkSecurity security = link_.context ? link_.context->security : LinkSecurity::off;
  // Taken also when Listen fails, so that a key never outlives the listen it was made for.
  std::shared_ptr<const LinkKey> key =
      security == LinkSecurity::off ? nullptr : link_.context->keys.take_offered();
  require(key || security != LinkSecurity::require, socket_error::kWrongState,
          u"Listen needs the key of an invitation: a secure link is required");
  std::error_code ec;
  // Both families on one socket; IPv4 alone where the system has no IPv6.
  acceptor_.open(tcp::v6(), ec);
  if (!ec) acceptor_.set_option(asio::ip::v6_only(false), ec);
  const bool both = !ec;
  if (!both) {
    acceptor_.close(ec);
    acceptor_.open(tcp::v4(), ec);
  }
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) {
    acceptor_.bind(both ? tcp::endpoint(asio::ip::address_v6::any(), local_port_)
                        : tcp::endpoint(asio::ip::address_v4::any(), local_port_),
                   ec);
  }
  if (!ec) acceptor_.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor_.close(ignored);
    throw socket_error::to_error(ec);
  }
  state_ = state::Listening;
  listen_security_ = key ? security : LinkSecurity::off;
  listen_key_ = std::move(key);
  if (link_.reach && link_.reach->offered) {
    listen_mapping_ = std::exchange(link_.reach->offered, nullptr);
    listen_mapping_->on_lost([this](const std::string& why) {
      tell(why + "; callers on this LAN still reach you, and a conversation under way goes on");
    });
  }
  start_accept();
}

void TcpSocket::start_accept() {
  acceptor_.async_accept(io_,
                         [this, t = ticket()](const std::error_code& ec, tcp::socket connection) {
                           if (t.current()) handle_accept(ec, std::move(connection));
                         });
}

void TcpSocket::handle_accept(const std::error_code& ec, tcp::socket connection) {
  if (ec) return fail(ec);
  auto c = std::make_shared<SocketConnection>(std::move(connection));
  if (listen_security_ == LinkSecurity::off) {
    return raise_request(std::move(c), false, true);
  }
  auto setup = std::make_shared<std::shared_ptr<LinkSetup>>();
  *setup = LinkSetup::accept(
      std::move(c), listen_security_, listen_key_,
      [this, t = ticket(), setup](LinkSetup::Outcome outcome, const std::error_code&) {
        const std::shared_ptr<LinkSetup> done = std::move(*setup);
        if (t.current()) handle_arrival(done, outcome);
      });
  if (*setup) arriving_.push(*setup);
  start_accept();
}

void TcpSocket::handle_arrival(const std::shared_ptr<LinkSetup>& setup,
                               LinkSetup::Outcome outcome) {
  arriving_.remove(setup);
  if (outcome == LinkSetup::Outcome::secure || outcome == LinkSetup::Outcome::plain) {
    raise_request(setup->connection(), outcome == LinkSetup::Outcome::secure, false);
  }
}

void TcpSocket::raise_request(std::shared_ptr<SocketConnection> connection, bool secure,
                              bool restart_accept) {
  const Ticket t = ticket();
  const SocketConnection* raised = connection.get();
  const std::int32_t id = requests_.add(std::move(connection));
  raise_then(
      events_.ConnectionRequest,
      [&] {
        if (!t.alive()) return;
        // Closed unless Accept took it.
        const bool accepted = !requests_.end(id) && connection_.get() == raised;
        if (accepted) raise(link_.established, secure);
        if (restart_accept && t.current()) start_accept();
      },
      id);
}

void TcpSocket::Accept(std::int32_t requestID) {
  require(state_ == state::Closed, socket_error::kWrongState, u"Accept needs a closed socket");
  std::shared_ptr<SocketConnection> connection = requests_.take(requestID);
  require(connection != nullptr, socket_error::kInvalidArgument,
          u"No connection request with this id is pending");
  connection_ = std::move(connection);
  // The listener's key has done its work; it serves no other conversation.
  listen_key_.reset();
  state_ = state::Connected;
  writes_without_blocking();
  start_read();
}

void TcpSocket::Connect() {
  require(state_ == state::Closed, socket_error::kWrongState, u"Connect needs a closed socket");
  require(!remote_host_.empty(), socket_error::kInvalidArgument, u"Connect needs a RemoteHost");
  require(remote_port_ != 0, socket_error::kInvalidArgument,
          u"Connect needs a RemotePort from 1 to 65535");
  const LinkSecurity security = link_.context ? link_.context->security : LinkSecurity::off;
  LinkKeys::Noted noted;
  if (security != LinkSecurity::off) noted = link_.context->keys.take_noted(remote_host_);
  dial_key_ = std::move(noted.key);
  if (!dial_key_ && security == LinkSecurity::require) {
    state_ = state::Connecting;
    asio::post(io_, [this, t = ticket()] {
      if (t.current()) fail(make_error_code(LinkError::no_key));
    });
    return;
  }
  if (dial_key_ && !noted.candidates.empty()) {
    state_ = state::Connecting;
    return dial_candidates(noted.candidates);
  }
  const std::string host = to_utf8(remote_host_);
  if (remote_.use_numeric(host, remote_port_)) {
    state_ = state::Connecting;
    return connect_next();
  }
  state_ = state::ResolvingHost;
  remote_.resolve(
      host, remote_port_,
      [this, t = ticket()](const std::error_code& ec, const tcp::resolver::results_type& results) {
        if (t.current()) handle_resolve(ec, results);
      });
}

void TcpSocket::handle_resolve(const std::error_code& ec,
                               const tcp::resolver::results_type& results) {
  if (const std::error_code failed = remote_.resolved(ec, results)) return fail(failed);
  state_ = state::Connecting;
  connect_next();
}

void TcpSocket::dial_candidates(const std::vector<LinkCandidate>& candidates) {
  std::vector<tcp::endpoint> endpoints;
  for (const LinkCandidate& c : candidates) {
    std::error_code ec;
    const asio::ip::address a = asio::ip::make_address(c.address, ec);
    if (!ec) endpoints.emplace_back(a, c.port);
  }
  tell(dialing_text(HappyEyeballs::interleave(endpoints)));
  eyeballs_ =
      HappyEyeballs::start(io_, std::move(endpoints), std::move(dial_key_),
                           [this, t = ticket()](std::shared_ptr<SocketConnection> winner,
                                                const std::vector<HappyEyeballs::Attempt>& attempts,
                                                std::error_code error) {
                             if (!t.current()) return;
                             eyeballs_.reset();
                             if (!winner) {
                               tell(dial_failure_text(attempts));
                               return fail(error);
                             }
                             std::error_code ignored;
                             tell(answered_text(winner->socket.remote_endpoint(ignored)));
                             connection_ = std::move(winner);
                             connected(true);
                           });
}

void TcpSocket::tell(const std::string& text) const {
  if (link_.told) link_.told(text);
}

void TcpSocket::connect_next() {
  std::error_code ignored;
  socket_.close(ignored);  // after a failed attempt
  dialed_ = remote_.next();
  socket_.async_connect(dialed_, [this, t = ticket()](const std::error_code& ec) {
    if (t.current()) handle_connect(ec);
  });
}

void TcpSocket::handle_connect(const std::error_code& ec) {
  if (ec && remote_.has_next()) return connect_next();
  if (ec) {
    tell(dial_failure_text({{dialed_, ec}}));
    return fail(ec);
  }
  auto c = std::make_shared<SocketConnection>(std::move(socket_));
  socket_ = tcp::socket(io_);
  if (!dial_key_) {
    connection_ = std::move(c);
    return connected(false);
  }
  dialing_ = LinkSetup::connect(
      std::move(c), std::move(dial_key_),
      [this, t = ticket()](LinkSetup::Outcome outcome, const std::error_code& ec) {
        if (t.current()) handle_dialed(outcome, ec);
      });
}

void TcpSocket::handle_dialed(LinkSetup::Outcome outcome, const std::error_code& ec) {
  const std::shared_ptr<LinkSetup> setup = std::move(dialing_);
  if (outcome != LinkSetup::Outcome::secure) return fail(ec);
  connection_ = setup->connection();
  connected(true);
}

void TcpSocket::connected(bool secure) {
  state_ = state::Connected;
  writes_without_blocking();
  const Ticket t = ticket();
  raise_then(events_.Connect, [&] {
    if (t.current()) start_read();
  });
  if (t.current()) raise(link_.established, secure);
}

void TcpSocket::start_read() {
  auto c = connection_;
  c->reading = true;
  if (!c->arrived.empty()) {
    // What arrived while the connection was set up comes as its first arrival.
    asio::post(io_, [this, c, t = ticket()] {
      c->reading = false;
      if (c->finishing()) return c->on_read({});  // this socket may be gone
      if (!t.current()) return;
      const std::string arrived = std::exchange(c->arrived, std::string());
      arrive(arrived, false);
    });
    return;
  }
  c->socket.async_read_some(asio::buffer(c->read_buffer),
                            [this, c, t = ticket()](const std::error_code& ec, std::size_t bytes) {
                              c->reading = false;
                              if (c->finishing()) return c->on_read(ec);  // this socket may be gone
                              if (t.current()) handle_read(ec, bytes);
                            });
}

void TcpSocket::handle_read(const std::error_code& ec, std::size_t bytes) {
  if (ec == asio::error::eof) return peer_closed();
  if (ec) return fail(ec);
  SocketConnection& c = *connection_;
  const record_pump::Opened opened =
      record_pump::open(c, std::string_view(c.read_buffer.data(), bytes));
  if (opened.broken) return fail(make_error_code(LinkError::broken_record));
  if (!c.outbox.empty() && !waiting_for_room_) write_queued();  // the channel's answer
  arrive(opened.plain, opened.ended);
}

void TcpSocket::arrive(std::string_view bytes, bool then_closed) {
  if (!bytes.empty()) {
    decoder_.decode(bytes, received_);
    const Ticket t = ticket();
    raise_then(
        events_.DataArrival,
        [&] {
          if (t.current() && !then_closed) start_read();
        },
        static_cast<std::int32_t>(bytes.size()));
    if (t.current() && then_closed) peer_closed();
    return;
  }
  if (then_closed) return peer_closed();
  start_read();
}

void TcpSocket::peer_closed() {
  // A character the peer cut off for good is invalid.
  received_ += from_utf8(decoder_.pending());
  decoder_ = Utf8StreamDecoder();
  state_ = state::Closing;
  raise(events_.Close);
}

String TcpSocket::GetData() {
  require(state_ == state::Connected || state_ == state::Closing, socket_error::kWrongState,
          u"GetData needs a connected socket");
  return std::exchange(received_, String());
}

void TcpSocket::SendData(const String& data) {
  require(state_ == state::Connected, socket_error::kWrongState,
          u"SendData needs a connected socket");
  const std::size_t limit = send_limit_ ? *send_limit_ : kDefaultSendLimit;
  const std::size_t queued = unsent(*connection_);
  const std::size_t room = queued < limit ? limit - queued : 0;
  // Three bytes a unit at most: only a text near the limit is measured.
  if (data.size() > room / 3 && utf8_size(data) > room) {
    throw Error(winsock_error::kNotReading, winsock_error::kNotReadingText);
  }
  record_pump::encode_text(*connection_, encoder_, data);
  flush_output();
}

void TcpSocket::writes_without_blocking() {
  std::error_code ignored;  // on a connected socket it does not fail
  connection_->socket.non_blocking(true, ignored);
}

void TcpSocket::flush_output() {
  const SocketConnection& c = *connection_;
  const std::size_t queued = unsent(c);
  if (queued < SendQueue::kBlockSize) {
    if (flush_due_ || waiting_for_room_) return;  // it goes with what is queued before it
    // The first text since the last flush goes out at once, as a peer waiting for it may
    // expect; those that follow it in the same handler wait for the flush, together.
    write_queued();
    return flush_soon();
  }
  // While the system has no room, try again only once another block has been queued: a
  // burst of small texts costs no system call each.
  if (waiting_for_room_ && queued < left_unsent_ + SendQueue::kBlockSize) return;
  write_queued();
}

void TcpSocket::flush_soon() {
  if (flush_due_ || waiting_for_room_) return;
  flush_due_ = true;
  asio::post(io_, [this, c = connection_, t = ticket()] {
    if (c->finishing() || !t.current()) return;  // this socket may be gone
    flush_due_ = false;
    write_queued();
  });
}

void TcpSocket::write_queued() {
  SocketConnection& c = *connection_;
  record_pump::seal(c);
  std::error_code ec;
  while (!c.outbox.empty()) {
    const SendQueue::Front front = c.outbox.front();
    const std::size_t bytes = c.socket.write_some(front, ec);
    c.outbox.consume(bytes);
    if (ec || bytes < asio::buffer_size(front)) break;
  }
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    // Raised from the loop: this may be inside SendData.
    asio::post(io_, [this, t = ticket(), ec] {
      if (t.current()) fail(ec);
    });
    return;
  }
  left_unsent_ = c.outbox.size();
  if (!c.outbox.empty() && !waiting_for_room_) wait_for_room();
}

void TcpSocket::wait_for_room() {
  waiting_for_room_ = true;
  auto c = connection_;
  c->socket.async_wait(tcp::socket::wait_write, [this, c, t = ticket()](const std::error_code& ec) {
    if (c->finishing() || !t.current()) return;  // this socket may be gone
    waiting_for_room_ = false;
    if (ec) return fail(ec);
    write_queued();
  });
}

void TcpSocket::fail(const std::error_code& ec) {
  drop_everything(false);
  state_ = state::Error;
  SocketError error = socket_error::from_system(ec);
  raise(events_.Error, error);
}

}  // namespace plx
