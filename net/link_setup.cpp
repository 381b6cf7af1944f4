/*
 * Brings one fresh connection to a single outcome through asynchronous reads, writes and one
 * timer. An accepted connection is first sniffed and then either passed on as plain or handed to a
 * server channel; a connecting one starts its client channel at once. Each pending handler holds a
 * shared pointer to the setup, which keeps it alive without an outside owner. Reading and writing
 * can be in flight together, so whichever ends the setup sets over_ and handlers that come later
 * do nothing. There are no locks: handlers and cancel() must not run at the same time.
 */
#include "net/link_setup.h"

#include <utility>

#include <asio/error.hpp>

#include "link/link_error.h"
#include "link/secure_channel.h"

namespace plx {
namespace {

// Every TLS connection opens with a handshake record: content type 22, version 3.x.
constexpr char kHandshakeRecord = 0x16;
constexpr char kRecordVersionMajor = 0x03;

}  // namespace

// The timer takes its executor from the member connection_, because the parameter has been moved
// from by then. This relies on connection_ being declared before timer_.
LinkSetup::LinkSetup(std::shared_ptr<SocketConnection> connection, bool accepting,
                     LinkSecurity security, std::shared_ptr<const LinkKey> key, Done done)
    : connection_(std::move(connection)),
      accepting_(accepting),
      security_(security),
      key_(std::move(key)),
      done_(std::move(done)),
      timer_(connection_->socket.get_executor()) {}

std::shared_ptr<LinkSetup> LinkSetup::accept(std::shared_ptr<SocketConnection> connection,
                                             LinkSecurity security,
                                             std::shared_ptr<const LinkKey> key, Done done) {
  // The shared pointer must exist before arm and start_read, which call shared_from_this. The
  // constructor is private, so make_shared cannot be used.
  std::shared_ptr<LinkSetup> setup(
      new LinkSetup(std::move(connection), true, security, std::move(key), std::move(done)));
  setup->sniffing_ = true;
  // Under offer the 2 seconds cover only the silence, and a TLS caller then gets a fresh 10 for
  // its handshake. Under require one limit of 10 seconds spans both.
  if (security == LinkSecurity::offer) {
    setup->arm(kPlainAfterSilence);
  } else {
    setup->arm(kHandshakeLimit);
  }
  setup->start_read();
  return setup;
}

std::shared_ptr<LinkSetup> LinkSetup::connect(std::shared_ptr<SocketConnection> connection,
                                              std::shared_ptr<const LinkKey> key, Done done) {
  std::shared_ptr<LinkSetup> setup(
      new LinkSetup(std::move(connection), false, LinkSecurity::require, nullptr, std::move(done)));
  setup->channel_ = std::make_unique<SecureChannel>(SecureChannel::Role::client, std::move(key));
  // The client speaks first: its opening bytes must be queued before send_output looks for
  // something to write.
  setup->channel_->start(setup->connection_->wire_out);
  setup->connection_->queue_wire_out();
  setup->arm(kHandshakeLimit);
  setup->send_output();
  setup->start_read();
  return setup;
}

void LinkSetup::arm(std::chrono::steady_clock::duration limit) {
  timer_.expires_after(limit);  // cancels a wait in flight, which then finds ec set
  timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
    // over_ catches an expiry that was already queued when the setup ended and so arrives without
    // an error.
    if (ec || self->over_) return;
    self->timed_out_ = true;
    // What is in flight ends with operation_aborted and decides there.
    std::error_code ignored;
    // Cancelled, not closed, because a silent caller of an offer listener goes on to use this
    // socket as a plain connection.
    self->connection_->socket.cancel(ignored);
  });
}

// Does nothing once an outcome was reported, so a connection already handed over is not closed.
// over_ is set before the close, so the aborted handlers stay quiet.
void LinkSetup::cancel() {
  if (over_) return;
  over_ = true;
  done_ = nullptr;
  key_.reset();
  channel_.reset();
  timer_.cancel();
  std::error_code ignored;
  connection_->socket.close(ignored);
}

void LinkSetup::start_read() {
  // The limit can expire while a finished read waits for its handler; the socket's cancel then
  // finds no read to stop, and a new one would wait without a limit.
  if (timed_out_) return timed_out();
  auto c = connection_;
  c->socket.async_read_some(
      asio::buffer(c->read_buffer),
      [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
        if (!self->over_) self->handle_read(ec, bytes);
      });
}

void LinkSetup::handle_read(const std::error_code& ec, std::size_t bytes) {
  // Comes before the other errors, since the abort is only the effect of the timeout and would
  // hide its cause.
  if (ec && timed_out_) return timed_out();
  if (ec) {
    if (accepting_) return finish(Outcome::dropped);
    // A peer that hangs up in mid-handshake counts as a failed handshake; other errors, such as a
    // reset, are passed on as they are.
    return finish(Outcome::failed,
                  ec == asio::error::eof ? make_error_code(LinkError::handshake_failed) : ec);
  }
  const std::string_view data(connection_->read_buffer.data(), bytes);
  if (!sniffing_) return handshake(data);
  sniffed_.append(data);
  sniff();
}

void LinkSetup::sniff() {
  // A lone 0x16 decides nothing yet, so more is read. Any other first byte already means plain,
  // and the test below then stops before index 1: "H" is plain, 0x16 0x03 is TLS.
  if (sniffed_.size() < 2 && sniffed_[0] == kHandshakeRecord) return start_read();
  sniffing_ = false;
  if (sniffed_[0] != kHandshakeRecord || sniffed_[1] != kRecordVersionMajor) {
    if (security_ == LinkSecurity::require) return finish(Outcome::dropped);
    // These bytes are the start of what the peer has to say; without this the connection's user
    // would miss them.
    connection_->arrived = std::move(sniffed_);
    return finish(Outcome::plain);
  }
  // TLS from here on, also when this listener has no key: then the handshake fails.
  if (security_ == LinkSecurity::offer) arm(kHandshakeLimit);
  channel_ = std::make_unique<SecureChannel>(SecureChannel::Role::server, std::move(key_));
  // The sniffed bytes already belong to the handshake and cannot be read from the socket again, so
  // the channel gets them first.
  const std::string first = std::move(sniffed_);
  handshake(first);
}

void LinkSetup::handshake(std::string_view bytes) {
  SocketConnection& c = *connection_;
  const SecureChannel::Status status = channel_->receive(bytes, c.wire_out, c.arrived);
  c.queue_wire_out();
  switch (status) {
    case SecureChannel::Status::handshaking:
      send_output();
      return start_read();
    case SecureChannel::Status::established:
      // The channel moves to the connection before finish, which resets channel_ and would
      // otherwise destroy it.
      c.tls = std::move(channel_);
      established_ = true;
      send_output();
      // Success waits until the last handshake bytes are written. If a write is still running,
      // handle_write reports it instead. No further read is started, as what follows belongs to
      // the connection's user.
      if (!c.sending()) finish(Outcome::secure);
      return;
    case SecureChannel::Status::closed:  // closed before a word was said
    case SecureChannel::Status::failed:
      if (accepting_) return finish(Outcome::dropped);
      return finish(Outcome::failed, make_error_code(LinkError::handshake_failed));
  }
}

void LinkSetup::send_output() {
  auto c = connection_;
  // A read can bring new output while an earlier write is in flight, so start_writing decides
  // whether a write may begin here.
  if (!c->start_writing()) return;
  c->socket.async_write_some(
      c->unwritten(), [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
        if (!self->over_) self->handle_write(ec, bytes);
      });
}

void LinkSetup::handle_write(const std::error_code& ec, std::size_t bytes) {
  if (ec && timed_out_) return timed_out();
  if (ec) {
    if (accepting_) return finish(Outcome::dropped);
    return finish(Outcome::failed, ec);
  }
  // async_write_some may take only part of the bytes, so writing repeats until nothing is left.
  if (connection_->wrote(bytes)) {
    auto c = connection_;
    c->socket.async_write_some(
        c->unwritten(), [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
          if (!self->over_) self->handle_write(ec, bytes);
        });
    return;
  }
  if (established_) finish(Outcome::secure);
}

void LinkSetup::timed_out() {
  if (!accepting_) return finish(Outcome::failed, asio::error::timed_out);
  // Only complete silence counts as plain. A caller that sent a single 0x16 and then stopped is
  // dropped, as is an unfinished handshake.
  if (sniffing_ && sniffed_.empty() && security_ == LinkSecurity::offer) {
    return finish(Outcome::plain);
  }
  finish(Outcome::dropped);
}

void LinkSetup::finish(Outcome outcome, const std::error_code& ec) {
  over_ = true;
  timer_.cancel();
  key_.reset();
  channel_.reset();
  // Only a refused connection is closed here; after a failure on the connecting side the socket is
  // left to its owner.
  if (outcome == Outcome::dropped) {
    std::error_code ignored;
    connection_->socket.close(ignored);
  }
  // The callback is moved out first, so it may call cancel() or release the setup while it runs,
  // and it cannot be called twice.
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(outcome, ec);
}

}  // namespace plx
