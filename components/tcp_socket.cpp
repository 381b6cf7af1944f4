/*
 * Carries text over one TCP connection at a time and reports progress as events from an asio loop.
 * A connection comes from Listen, a ConnectionRequest and Accept, or from Connect, which may
 * resolve, dial and shake hands first; both routes end with connection_ set, state_ Connected and
 * a read started. Bytes read pass through record_pump and decoder_ into received_, where GetData
 * takes them; text sent passes through encoder_ and record_pump into the connection's outbox,
 * which write_queued drains. Completion handlers carry a ticket on generation_, and
 * drop_everything advances that number, so whatever was in flight leaves the socket alone.
 */
#include "components/tcp_socket.h"

#include <utility>

#include <asio/post.hpp>

#include "link/link_error.h"
#include "net/record_pump.h"
#include "net/socket_error.h"
#include "net/socket_rules.h"
#include "platform/error.h"

namespace plx {
namespace {

namespace state = winsock_state;

// How long a closed connection may take to send what was queued before it is dropped.
constexpr std::chrono::seconds kFinishSendingLimit{30};

using socket_rules::checked_port;
using socket_rules::raise;
using socket_rules::raise_then;
using socket_rules::require;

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
  // Comes first because it can still add to the outbox, and drop_everything looks at the outbox to
  // decide whether the connection lingers to send.
  end_sending();
  drop_everything(true);
}

String TcpSocket::LocalIP() {
  return socket_rules::local_ip(connection_ ? &connection_->socket : nullptr, advertised_address_);
}

void TcpSocket::set_LocalPort(std::int32_t port) {
  // checked_port throws before the assignment, so a refused port leaves the earlier value in
  // place.
  local_port_ = checked_port(port);
}

void TcpSocket::set_RemotePort(std::int32_t port) {
  remote_port_ = checked_port(port);
}

std::uint16_t TcpSocket::LocalPort() const {
  std::error_code ec;
  if (state_ == state::Listening) {
    const auto endpoint = acceptor_.local_endpoint(ec);
    // A failed query falls through to the port as set. With LocalPort 0 this is where the port the
    // system picked shows up; after Close the result is 0 again.
    if (!ec) return endpoint.port();
  }
  if (connection_) {
    const auto endpoint = connection_->socket.local_endpoint(ec);
    if (!ec) return endpoint.port();
  }
  return local_port_;
}

void TcpSocket::drop_everything(bool finish_sending) {
  // Operations cancelled below still complete later, with an error; the new number makes their
  // handlers return before they touch a member.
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
  // Reads state_ to tell finish whether the peer has already closed, so callers change state_ only
  // after this function returns.
  if (connection_ && finish_sending && !connection_->outbox.empty()) {
    connection_->finish(kFinishSendingLimit, state_ == state::Closing);
  } else if (connection_) {
    connection_->socket.close(ignored);
  }
  // Gives up this socket's reference only: a read or wait in flight holds its own, which keeps the
  // connection and its buffer alive until that handler has run.
  connection_.reset();
}

void TcpSocket::end_sending() {
  if (!connection_) return;
  // The text has to be completed before the end is sealed behind it.
  record_pump::finish_text(*connection_, encoder_);
  record_pump::seal_and_end(*connection_);
}

void TcpSocket::Close() {
  // requests_ is not touched by Close, so a ConnectionRequest handler can Close the listening
  // socket and then Accept the id it was given.
  end_sending();
  drop_everything(true);
  received_.clear();
  decoder_ = Utf8StreamDecoder();
  encoder_ = Utf16StreamEncoder();
  state_ = state::Closed;
}

void TcpSocket::Listen() {
  require(state_ == state::Closed, socket_error::kWrongState, u"Listen needs a closed socket");
  LinkSecurity security = LinkSecurity::off;
  // Key and security stay in locals until the port is open: when open_listener fails, state_ and
  // the listen_ members are as they were before the call.
  std::shared_ptr<const LinkKey> key = socket_rules::take_listen_key(link_.context.get(), security);
  if (const std::error_code ec = socket_rules::open_listener(acceptor_, local_port_)) {
    throw socket_error::to_error(ec);
  }
  state_ = state::Listening;
  listen_security_ = security;
  listen_key_ = std::move(key);
  if (link_.reach && link_.reach->offered) {
    // Moves the mapping out of the shared ReachContext, so this socket now holds it and
    // drop_everything closes it.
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
  // A failed accept ends the listening itself, with State 9; a failed handshake costs only its own
  // connection.
  if (ec) return fail(ec);
  auto c = std::make_shared<SocketConnection>(std::move(connection));
  if (listen_security_ == LinkSecurity::off) {
    // On a plain listener the next accept starts only after the event handler, so requests are
    // raised one after another. A secure one accepts again at once, so a slow handshake does not
    // hold up other callers.
    return raise_request(std::move(c), false, true);
  }
  // The callback needs the LinkSetup that accept has yet to return, so both share this box, filled
  // by the assignment. Moving the pointer out empties the box, and `done` keeps the setup alive
  // through handle_arrival.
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
  // Kept only to compare addresses; the connection may be gone after the handler, so it is not
  // dereferenced.
  const SocketConnection* raised = connection.get();
  const std::int32_t id = requests_.add(std::move(connection));
  raise_then(
      events_.ConnectionRequest,
      [&] {
        // Asks alive, not current: a handler that calls Close and then Accept has advanced
        // generation_, yet its request must still be ended. The same advance keeps start_accept
        // below from running, as the socket no longer listens.
        if (!t.alive()) return;
        // Closed unless Accept took it.
        const bool accepted = !requests_.end(id) && connection_.get() == raised;
        if (accepted) raise(link_.established, secure);
        if (restart_accept && t.current()) start_accept();
      },
      id);
}

void TcpSocket::Accept(std::int32_t requestID) {
  // Checked before the id is taken, so a call in the wrong state leaves the request pending and
  // the handler can Close and try again.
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
  socket_rules::check_connect(state_, remote_host_, remote_port_);
  const LinkSecurity security = link_.context ? link_.context->security : LinkSecurity::off;
  LinkKeys::Noted noted;
  // Under `offer` a host without a noted key goes on as a plain connection; only `require` turns
  // the missing key into an error.
  if (security != LinkSecurity::off) noted = link_.context->keys.take_noted(remote_host_);
  dial_key_ = std::move(noted.key);
  if (!dial_key_ && security == LinkSecurity::require) {
    state_ = state::Connecting;
    // Posted so that Connect returns normally and the Error event comes from the loop. A Close
    // before then makes the ticket stale, and no event is raised.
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
    // A candidate whose address does not parse is skipped, and the others are still tried.
    if (!ec) endpoints.emplace_back(a, c.port);
  }
  // Must come before the start below, which moves the endpoints away.
  tell(dialing_text(HappyEyeballs::interleave(endpoints)));
  eyeballs_ =
      HappyEyeballs::start(io_, std::move(endpoints), std::move(dial_key_),
                           [this, t = ticket()](std::shared_ptr<SocketConnection> winner,
                                                const std::vector<HappyEyeballs::Attempt>& attempts,
                                                std::error_code error) {
                             if (!t.current()) return;
                             // Cleared before fail runs, so drop_everything does not cancel the
                             // very attempt whose callback this is.
                             eyeballs_.reset();
                             if (!winner) {
                               tell(dial_failure_text(attempts));
                               return fail(error);
                             }
                             // If the peer is already gone this yields a default endpoint for the
                             // message; the first read reports the failure.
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
  // async_connect opens a closed socket for the protocol of its endpoint, so an IPv6 address can
  // follow an IPv4 one.
  socket_.close(ignored);  // after a failed attempt
  dialed_ = remote_.next();
  socket_.async_connect(dialed_, [this, t = ticket()](const std::error_code& ec) {
    if (t.current()) handle_connect(ec);
  });
}

void TcpSocket::handle_connect(const std::error_code& ec) {
  // Only the last failure is reported: if the first of two addresses times out and the second
  // refuses, the Error event says refused.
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
  // Empties the member, so a fail below finds nothing to cancel, while the local keeps the setup
  // alive until its connection is taken.
  const std::shared_ptr<LinkSetup> setup = std::move(dialing_);
  // Once a key was used there is no fall back to plain: an outcome other than secure ends the
  // Connect.
  if (outcome != LinkSetup::Outcome::secure) return fail(ec);
  connection_ = setup->connection();
  connected(true);
}

void TcpSocket::connected(bool secure) {
  state_ = state::Connected;
  writes_without_blocking();
  const Ticket t = ticket();
  // Reading starts only after the Connect handler, so DataArrival cannot come before it. If the
  // handler closes or destroys the socket, the ticket is stale and neither step follows.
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
    // Decoded before the event, so GetData works inside the handler, and before the next read
    // reuses the buffer. The event counts bytes, not characters: a two-byte character cut in half
    // gives DataArrival(1) twice, and its text only with the second.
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
  // Without plain bytes no DataArrival is raised; the socket just reads on.
  if (then_closed) return peer_closed();
  start_read();
}

void TcpSocket::peer_closed() {
  // A character the peer cut off for good is invalid.
  received_ += from_utf8(decoder_.pending());
  decoder_ = Utf8StreamDecoder();
  // connection_ stays set, so LocalIP and LocalPort still answer, but no further read is started.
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
  // Room is checked before the encoder sees the text, so a refused call changes neither the queue
  // nor a waiting high surrogate.
  socket_rules::check_room(*connection_, send_limit_, data);
  record_pump::encode_text(*connection_, encoder_, data);
  flush_output();
}

void TcpSocket::writes_without_blocking() {
  std::error_code ignored;  // on a connected socket it does not fail
  connection_->socket.non_blocking(true, ignored);
}

void TcpSocket::flush_output() {
  const SocketConnection& c = *connection_;
  const std::size_t queued = socket_rules::unsent(c);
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
    // A stale flush must not clear flush_due_: drop_everything already did, and the flag may by
    // now belong to the next connection.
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
    // A short write means the system is full: if it takes 40000 of 60000 bytes, 20000 stay queued
    // and the loop stops without another call.
    if (ec || bytes < asio::buffer_size(front)) break;
  }
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    // Raised from the loop: this may be inside SendData.
    asio::post(io_, [this, t = ticket(), ec] {
      if (t.current()) fail(ec);
    });
    return;
  }
  // The mark flush_output measures from: while waiting, it writes again only when a further block
  // has been queued beyond this.
  left_unsent_ = c.outbox.size();
  if (!c.outbox.empty() && !waiting_for_room_) wait_for_room();
}

void TcpSocket::wait_for_room() {
  waiting_for_room_ = true;
  auto c = connection_;
  c->socket.async_wait(tcp::socket::wait_write, [this, c, t = ticket()](const std::error_code& ec) {
    if (c->finishing() || !t.current()) return;  // this socket may be gone
    // Cleared before the write, which otherwise would not start a new wait when the system again
    // takes less than all.
    waiting_for_room_ = false;
    if (ec) return fail(ec);
    write_queued();
  });
}

void TcpSocket::fail(const std::error_code& ec) {
  // Queued text is discarded here, unlike in Close. The event is raised last because its handler
  // may destroy the socket; until Close, State 9 makes Listen, Connect and Accept refuse.
  drop_everything(false);
  state_ = state::Error;
  SocketError error = socket_error::from_system(ec);
  raise(events_.Error, error);
}

}  // namespace plx
