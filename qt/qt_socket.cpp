#include "qt/qt_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <QMetaObject>

#include "link/link_error.h"
#include "link/secure_channel.h"
#include "net/arrival_queue.h"
#include "net/link_setup.h"
#include "net/record_pump.h"
#include "net/socket_error.h"
#include "net/socket_rules.h"
#include "platform/error.h"

namespace plx::qt {
namespace {

namespace state = winsock_state;
using tcp = asio::ip::tcp;

// How long a closed connection may take to send what was queued before it is dropped.
constexpr std::chrono::seconds kFinishSendingLimit{30};

// Every TLS connection opens with a handshake record: content type 22, version 3.x.
constexpr char kHandshakeRecord = 0x16;
constexpr char kRecordVersionMajor = 0x03;

using socket_rules::checked_port;
using socket_rules::raise;
using socket_rules::raise_then;
using socket_rules::require;

// Watches `fd` from now on when `enabled`. Only one notifier of a type may watch a
// descriptor at a time: the one that hands a connection on disables its own first.
std::unique_ptr<QSocketNotifier> notifier(int fd, QSocketNotifier::Type type,
                                          std::function<void()> activated, bool enabled = true) {
  auto n = std::make_unique<QSocketNotifier>(type);
  n->setSocket(fd);
  n->setEnabled(enabled);
  QObject::connect(n.get(), &QSocketNotifier::activated, n.get(),
                   [activated = std::move(activated)] { activated(); });
  return n;
}

// What the system takes of the output now. False when the connection failed with `ec`.
bool write_now(SocketConnection& c, std::error_code& ec) {
  while (c.sending() || c.start_writing()) {
    const std::size_t bytes = c.socket.write_some(c.unwritten(), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      return true;
    }
    if (ec) return false;
    c.wrote(bytes);
  }
  return true;
}

// What the system has of the input now: `bytes` read, 0 with `ec` clear when nothing waits,
// or the peer's end (eof) or a failure in `ec`.
std::size_t read_now(SocketConnection& c, std::error_code& ec) {
  const std::size_t bytes = c.socket.read_some(asio::buffer(c.read_buffer), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
  return bytes;
}

}  // namespace

// A connection's descriptor as the loop watches it: readable while someone reads it, writable
// while output waits for the system.
class QtSocket::Watch {
 public:
  Watch(std::shared_ptr<SocketConnection> connection, std::function<void()> on_readable,
        std::function<void()> on_writable)
      : connection_(std::move(connection)),
        readable_(notifier(connection_->socket.native_handle(), QSocketNotifier::Read,
                           std::move(on_readable), false)),
        writable_(notifier(connection_->socket.native_handle(), QSocketNotifier::Write,
                           std::move(on_writable), false)) {}

  SocketConnection& connection() const { return *connection_; }
  const std::shared_ptr<SocketConnection>& shared() const { return connection_; }
  void read(bool on) { readable_->setEnabled(on); }
  // Writes what the system takes now and watches for room for the rest. False when the
  // connection failed with `ec`.
  bool write(std::error_code& ec) {
    const bool ok = write_now(*connection_, ec);
    writable_->setEnabled(ok && connection_->sending());
    return ok;
  }
  // Writes from the loop, never inside the call that queued the output.
  void write_later() {
    writable_->setEnabled(connection_->sending() || !connection_->outbox.empty());
  }
  // Watches nothing, e.g. before the connection is handed on or closed.
  void idle() {
    readable_->setEnabled(false);
    writable_->setEnabled(false);
  }

 private:
  std::shared_ptr<SocketConnection> connection_;
  std::unique_ptr<QSocketNotifier> readable_;
  std::unique_ptr<QSocketNotifier> writable_;
};

// Takes over a connection whose owner has closed it with output still queued: writes the rest,
// closes the sending side, then closes once the peer has closed its end too, or after a time
// limit. What the peer still sends is discarded; nothing is raised. It owns itself until then.
class QtSocket::Finisher {
 public:
  static void start(QtNetwork& network, std::shared_ptr<SocketConnection> connection,
                    bool peer_closed) {
    auto finisher =
        std::shared_ptr<Finisher>(new Finisher(network, std::move(connection), peer_closed));
    network.keep(finisher);
    finisher->limit_.start(kFinishSendingLimit);
    finisher->watch_.read(!peer_closed);
    finisher->written();
  }

 private:
  Finisher(QtNetwork& network, std::shared_ptr<SocketConnection> connection, bool peer_closed)
      : network_(network),
        watch_(
            std::move(connection), [this] { readable(); }, [this] { written(); }),
        peer_closed_(peer_closed) {
    limit_.setSingleShot(true);
    QObject::connect(&limit_, &QTimer::timeout, [this] { close_now(); });
  }

  void written() {
    std::error_code ec;
    if (!watch_.write(ec)) return close_now();
    if (watch_.connection().sending()) return;
    std::error_code ignored;
    watch_.connection().socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (peer_closed_) close_now();
  }
  void readable() {
    std::error_code ec;
    if (read_now(watch_.connection(), ec) > 0 || !ec) return;
    peer_closed_ = true;  // its end, or a failure: either way nothing more comes
    watch_.read(false);
    if (!watch_.connection().sending()) close_now();
  }
  // The network lets go of it: the notifiers go, then the descriptor.
  void close_now() {
    watch_.idle();
    limit_.stop();
    network_.release(this);
  }

  QtNetwork& network_;
  Watch watch_;
  QTimer limit_;
  bool peer_closed_;
};

// Takes a fresh connection to the link the socket uses, as net/link_setup.h does on asio: the
// accepting side looks at the first bytes and runs the server handshake when they are TLS; the
// connecting side runs the client handshake. `done(secure, plain, ec)` is called once, from
// the loop, unless the setup is cancelled first: secure, or plain (what the peer sent is in
// the connection's `arrived`), or neither: dropped (accepting) or failed with `ec`.
class QtSocket::Setup : public std::enable_shared_from_this<Setup> {
 public:
  using Done = std::function<void(bool secure, bool plain, const std::error_code& ec)>;

  static std::shared_ptr<Setup> accept(std::shared_ptr<SocketConnection> connection,
                                       LinkSecurity security, std::shared_ptr<const LinkKey> key,
                                       Done done) {
    std::shared_ptr<Setup> setup(
        new Setup(std::move(connection), true, security, std::move(key), std::move(done)));
    setup->sniffing_ = true;
    setup->arm(security == LinkSecurity::offer ? LinkSetup::kPlainAfterSilence
                                               : LinkSetup::kHandshakeLimit);
    setup->watch_.read(true);
    return setup;
  }
  static std::shared_ptr<Setup> connect(std::shared_ptr<SocketConnection> connection,
                                        std::shared_ptr<const LinkKey> key, Done done) {
    std::shared_ptr<Setup> setup(
        new Setup(std::move(connection), false, LinkSecurity::require, nullptr, std::move(done)));
    setup->channel_ = std::make_unique<SecureChannel>(SecureChannel::Role::client, std::move(key));
    setup->channel_->start(setup->watch_.connection().wire_out);
    setup->watch_.connection().queue_wire_out();
    setup->arm(LinkSetup::kHandshakeLimit);
    setup->watch_.write_later();
    setup->watch_.read(true);
    return setup;
  }

  // Ends the setup and closes its connection; `done` is not called.
  void cancel() {
    done_ = nullptr;
    stop();
    std::error_code ignored;
    watch_.connection().socket.close(ignored);
  }
  const std::shared_ptr<SocketConnection>& connection() const { return watch_.shared(); }

 private:
  Setup(std::shared_ptr<SocketConnection> connection, bool accepting, LinkSecurity security,
        std::shared_ptr<const LinkKey> key, Done done)
      : watch_(
            std::move(connection), [this] { readable(); }, [this] { writable(); }),
        accepting_(accepting),
        security_(security),
        key_(std::move(key)),
        done_(std::move(done)) {
    limit_.setSingleShot(true);
    QObject::connect(&limit_, &QTimer::timeout, [this] { timed_out(); });
  }

  void arm(std::chrono::steady_clock::duration limit) {
    limit_.start(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  }
  void stop() {
    limit_.stop();
    watch_.idle();
    key_.reset();
    channel_.reset();
  }

  void readable() {
    std::error_code ec;
    const std::size_t bytes = read_now(watch_.connection(), ec);
    if (ec) {
      if (accepting_) return finish(false, false);
      return finish(false, false,
                    ec == asio::error::eof ? make_error_code(LinkError::handshake_failed) : ec);
    }
    if (bytes == 0) return;
    const std::string_view data(watch_.connection().read_buffer.data(), bytes);
    if (!sniffing_) return handshake(data);
    sniffed_.append(data);
    sniff();
  }
  void sniff() {
    if (sniffed_.size() < 2 && sniffed_[0] == kHandshakeRecord) return;
    sniffing_ = false;
    if (sniffed_[0] != kHandshakeRecord || sniffed_[1] != kRecordVersionMajor) {
      if (security_ == LinkSecurity::require) return finish(false, false);
      watch_.connection().arrived = std::move(sniffed_);
      return finish(false, true);
    }
    // TLS from here on, also when this listener has no key: then the handshake fails.
    if (security_ == LinkSecurity::offer) arm(LinkSetup::kHandshakeLimit);
    channel_ = std::make_unique<SecureChannel>(SecureChannel::Role::server, std::move(key_));
    const std::string first = std::move(sniffed_);
    handshake(first);
  }
  void handshake(std::string_view bytes) {
    SocketConnection& c = watch_.connection();
    const SecureChannel::Status status = channel_->receive(bytes, c.wire_out, c.arrived);
    c.queue_wire_out();
    switch (status) {
      case SecureChannel::Status::handshaking:
        return writable();
      case SecureChannel::Status::established:
        c.tls = std::move(channel_);
        established_ = true;
        watch_.read(false);
        return writable();                 // done once the last flight is written
      case SecureChannel::Status::closed:  // closed before a word was said
      case SecureChannel::Status::failed:
        if (accepting_) return finish(false, false);
        return finish(false, false, make_error_code(LinkError::handshake_failed));
    }
  }
  void writable() {
    std::error_code ec;
    if (!watch_.write(ec)) {
      if (accepting_) return finish(false, false);
      return finish(false, false, ec);
    }
    if (established_ && !watch_.connection().sending()) finish(true, false);
  }
  void timed_out() {
    if (!accepting_) return finish(false, false, asio::error::timed_out);
    if (sniffing_ && sniffed_.empty() && security_ == LinkSecurity::offer) {
      return finish(false, true);
    }
    finish(false, false);
  }
  void finish(bool secure, bool plain, const std::error_code& ec = {}) {
    stop();
    if (!secure && !plain && accepting_) {
      std::error_code ignored;
      watch_.connection().socket.close(ignored);
    }
    // The socket may drop this setup from its handler: `done` runs from a copy, and the
    // setup stays alive until it returns.
    const std::shared_ptr<Setup> keep = shared_from_this();
    Done done = std::exchange(done_, nullptr);
    if (done) done(secure, plain, ec);
  }

  Watch watch_;
  bool accepting_;
  LinkSecurity security_;
  std::shared_ptr<const LinkKey> key_;
  Done done_;
  QTimer limit_;
  std::string sniffed_;  // the first bytes of a caller, until they tell TLS from plain
  std::unique_ptr<SecureChannel> channel_;
  bool sniffing_ = false;
  bool established_ = false;  // waits for its last write before it is done
};

QtSocket::QtSocket(QtNetwork& network, WinsockEvents events,
                   std::shared_ptr<const String> advertised_address, Link link,
                   std::shared_ptr<const std::size_t> send_limit)
    : network_(network),
      events_(std::move(events)),
      advertised_address_(std::move(advertised_address)),
      link_(std::move(link)),
      send_limit_(std::move(send_limit)),
      acceptor_(network.io()),
      remote_(network.io()),
      socket_(network.io()) {}

QtSocket::~QtSocket() {
  end_sending();
  drop_everything(true);
}

void QtSocket::post(std::function<void()> work) {
  QMetaObject::invokeMethod(
      &context_,
      [t = ticket(), work = std::move(work)] {
        if (t.current()) work();
      },
      Qt::QueuedConnection);
}

String QtSocket::LocalIP() {
  return socket_rules::local_ip(watch_ ? &watch_->connection().socket : nullptr,
                                advertised_address_);
}

void QtSocket::set_LocalPort(std::int32_t port) {
  local_port_ = checked_port(port);
}

void QtSocket::set_RemotePort(std::int32_t port) {
  remote_port_ = checked_port(port);
}

std::uint16_t QtSocket::LocalPort() const {
  std::error_code ec;
  if (state_ == state::Listening) {
    const auto endpoint = acceptor_.local_endpoint(ec);
    if (!ec) return endpoint.port();
  }
  if (watch_) {
    const auto endpoint = watch_->connection().socket.local_endpoint(ec);
    if (!ec) return endpoint.port();
  }
  return local_port_;
}

void QtSocket::drop_everything(bool finish_sending) {
  ++*generation_;
  std::error_code ignored;
  accepting_.reset();
  acceptor_.close(ignored);
  dialing_.reset();
  socket_.close(ignored);
  listen_key_.reset();
  dial_key_.reset();
  for (const auto& setup : std::exchange(arriving_, {})) setup->cancel();
  if (securing_) securing_->cancel();
  securing_.reset();
  if (watch_) {
    const std::shared_ptr<SocketConnection> connection = watch_->shared();
    watch_.reset();
    if (finish_sending && (connection->sending() || !connection->outbox.empty())) {
      Finisher::start(network_, connection, state_ == state::Closing);
    } else {
      connection->socket.close(ignored);
    }
  }
}

void QtSocket::end_sending() {
  if (!watch_) return;
  record_pump::finish_text(watch_->connection(), encoder_);
  record_pump::seal_and_end(watch_->connection());
}

void QtSocket::flush_output() {
  record_pump::seal(watch_->connection());
  watch_->write_later();
}

void QtSocket::Close() {
  end_sending();
  drop_everything(true);
  received_.clear();
  decoder_ = Utf8StreamDecoder();
  encoder_ = Utf16StreamEncoder();
  state_ = state::Closed;
}

void QtSocket::Listen() {
  require(state_ == state::Closed, socket_error::kWrongState, u"Listen needs a closed socket");
  LinkSecurity security = LinkSecurity::off;
  std::shared_ptr<const LinkKey> key = socket_rules::take_listen_key(link_.context.get(), security);
  std::error_code ec = socket_rules::open_listener(acceptor_, local_port_);
  if (!ec) acceptor_.non_blocking(true, ec);
  if (ec) {
    std::error_code ignored;
    acceptor_.close(ignored);
    throw socket_error::to_error(ec);
  }
  state_ = state::Listening;
  listen_security_ = security;
  listen_key_ = std::move(key);
  accepting_ = notifier(acceptor_.native_handle(), QSocketNotifier::Read, [this] { accept_one(); });
}

// One connection a wake-up: the notifier wakes the loop again while more are waiting.
void QtSocket::accept_one() {
  std::error_code ec;
  tcp::socket peer(network_.io());
  acceptor_.accept(peer, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again ||
      ec == asio::error::connection_aborted) {
    return;
  }
  if (!ec) peer.non_blocking(true, ec);
  if (ec) return fail(ec);
  auto connection = std::make_shared<SocketConnection>(std::move(peer));
  if (listen_security_ == LinkSecurity::off) return raise_request(std::move(connection), false);
  auto slot = std::make_shared<std::weak_ptr<Setup>>();
  std::shared_ptr<Setup> setup =
      Setup::accept(std::move(connection), listen_security_, listen_key_,
                    [this, t = ticket(), slot](bool secure, bool plain, const std::error_code&) {
                      const std::shared_ptr<Setup> done = slot->lock();
                      if (t.current() && done) handle_arrival(done, secure, plain);
                    });
  *slot = setup;
  // A stranger may open many connections and say nothing: the oldest gives way, so that the
  // invited caller, who comes last, still gets through.
  if (arriving_.size() == ArrivalQueue::kBound) {
    arriving_.front()->cancel();
    arriving_.erase(arriving_.begin());
  }
  arriving_.push_back(std::move(setup));
}

void QtSocket::handle_arrival(const std::shared_ptr<Setup>& setup, bool secure, bool plain) {
  std::erase(arriving_, setup);
  if (secure || plain) raise_request(setup->connection(), secure);
}

void QtSocket::raise_request(std::shared_ptr<SocketConnection> connection, bool secure) {
  const Ticket t = ticket();
  const SocketConnection* raised = connection.get();
  const std::int32_t id = requests_.add(std::move(connection));
  raise_then(
      events_.ConnectionRequest,
      [&] {
        if (!t.alive()) return;
        // Closed unless Accept took it.
        const bool accepted = !requests_.end(id) && watch_ && &watch_->connection() == raised;
        if (accepted) raise(link_.established, secure);
      },
      id);
}

void QtSocket::Accept(std::int32_t requestID) {
  require(state_ == state::Closed, socket_error::kWrongState, u"Accept needs a closed socket");
  std::shared_ptr<SocketConnection> connection = requests_.take(requestID);
  require(connection != nullptr, socket_error::kInvalidArgument,
          u"No connection request with this id is pending");
  watch_ = watch_of(std::move(connection));
  // The listener's key has done its work; it serves no other conversation.
  listen_key_.reset();
  state_ = state::Connected;
  start_read();
}

void QtSocket::Connect() {
  socket_rules::check_connect(state_, remote_host_, remote_port_);
  const LinkSecurity security = link_.context ? link_.context->security : LinkSecurity::off;
  // The key of the invitation's address; the places of its v2 line are not tried here: the
  // address is.
  if (security != LinkSecurity::off) dial_key_ = link_.context->keys.take_noted(remote_host_).key;
  if (!dial_key_ && security == LinkSecurity::require) {
    state_ = state::Connecting;
    return post([this] { fail(make_error_code(LinkError::no_key)); });
  }
  const std::string host = to_utf8(remote_host_);
  if (remote_.use_numeric(host, remote_port_)) {
    state_ = state::Connecting;
    return connect_next();
  }
  state_ = state::ResolvingHost;
  network_.resolve(
      host, remote_port_,
      [this, t = ticket()](const std::error_code& ec, const tcp::resolver::results_type& results) {
        if (t.current()) handle_resolve(ec, results);
      });
}

void QtSocket::handle_resolve(const std::error_code& ec,
                              const tcp::resolver::results_type& results) {
  if (const std::error_code failed = remote_.resolved(ec, results)) return fail(failed);
  state_ = state::Connecting;
  connect_next();
}

// The connect runs in the system; its end, success or failure, comes from the loop when the
// socket becomes writable.
void QtSocket::connect_next() {
  dialing_.reset();
  std::error_code ec;
  socket_.close(ec);  // after a failed attempt
  const tcp::endpoint& endpoint = remote_.next();
  socket_.open(endpoint.protocol(), ec);
  if (!ec) socket_.non_blocking(true, ec);
  if (!ec &&
      ::connect(socket_.native_handle(), endpoint.data(),
                static_cast<socklen_t>(endpoint.size())) != 0 &&
      errno != EINPROGRESS) {
    ec = std::error_code(errno, asio::error::get_system_category());
  }
  if (ec) return post([this, ec] { remote_.has_next() ? connect_next() : fail(ec); });
  dialing_ = notifier(socket_.native_handle(), QSocketNotifier::Write, [this, t = ticket()] {
    if (t.current()) handle_connect();
  });
}

void QtSocket::handle_connect() {
  dialing_.reset();
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    error = errno;
  }
  const std::error_code ec(error, asio::error::get_system_category());
  if (ec && remote_.has_next()) return connect_next();
  if (ec) return fail(ec);
  auto connection = std::make_shared<SocketConnection>(std::move(socket_));
  socket_ = tcp::socket(network_.io());
  if (!dial_key_) {
    watch_ = watch_of(std::move(connection));
    return connected(false);
  }
  securing_ = Setup::connect(std::move(connection), std::move(dial_key_),
                             [this, t = ticket()](bool secure, bool, const std::error_code& ec) {
                               if (!t.current()) return;
                               const std::shared_ptr<Setup> setup = std::move(securing_);
                               if (!secure) return fail(ec);
                               watch_ = watch_of(setup->connection());
                               connected(true);
                             });
}

std::unique_ptr<QtSocket::Watch> QtSocket::watch_of(std::shared_ptr<SocketConnection> connection) {
  return std::make_unique<Watch>(
      std::move(connection),
      [this, t = ticket()] {
        if (t.current()) handle_readable();
      },
      [this, t = ticket()] {
        if (t.current()) handle_writable();
      });
}

void QtSocket::connected(bool secure) {
  state_ = state::Connected;
  const Ticket t = ticket();
  raise_then(events_.Connect, [&] {
    if (t.current()) start_read();
  });
  if (t.current()) raise(link_.established, secure);
}

void QtSocket::start_read() {
  SocketConnection& c = watch_->connection();
  if (!c.arrived.empty()) {
    // What arrived while the connection was set up comes as its first arrival.
    return post([this] {
      const std::string arrived = std::exchange(watch_->connection().arrived, std::string());
      arrive(arrived, false);
    });
  }
  watch_->read(true);
}

void QtSocket::handle_readable() {
  SocketConnection& c = watch_->connection();
  std::error_code ec;
  const std::size_t bytes = read_now(c, ec);
  if (ec == asio::error::eof) return peer_closed();
  if (ec) return fail(ec);
  if (bytes == 0) return;
  const record_pump::Opened opened =
      record_pump::open(c, std::string_view(c.read_buffer.data(), bytes));
  if (opened.broken) return fail(make_error_code(LinkError::broken_record));
  watch_->write_later();  // what the channel answered, if anything
  arrive(opened.plain, opened.ended);
}

// While a handler runs nothing more is read: a nested loop in it sees no second arrival.
void QtSocket::arrive(std::string_view bytes, bool then_closed) {
  watch_->read(false);
  if (!bytes.empty()) {
    decoder_.decode(bytes, received_);
    const Ticket t = ticket();
    raise_then(
        events_.DataArrival,
        [&] {
          if (t.current() && !then_closed) watch_->read(true);
        },
        static_cast<std::int32_t>(bytes.size()));
    if (t.current() && then_closed) peer_closed();
    return;
  }
  if (then_closed) return peer_closed();
  watch_->read(true);
}

void QtSocket::peer_closed() {
  watch_->read(false);
  // A character the peer cut off for good is invalid.
  received_ += from_utf8(decoder_.pending());
  decoder_ = Utf8StreamDecoder();
  state_ = state::Closing;
  raise(events_.Close);
}

String QtSocket::GetData() {
  require(state_ == state::Connected || state_ == state::Closing, socket_error::kWrongState,
          u"GetData needs a connected socket");
  return std::exchange(received_, String());
}

void QtSocket::SendData(const String& data) {
  require(state_ == state::Connected, socket_error::kWrongState,
          u"SendData needs a connected socket");
  socket_rules::check_room(watch_->connection(), send_limit_, data);
  record_pump::encode_text(watch_->connection(), encoder_, data);
  flush_output();
}

void QtSocket::handle_writable() {
  std::error_code ec;
  if (!watch_->write(ec)) fail(ec);
}

void QtSocket::fail(const std::error_code& ec) {
  drop_everything(false);
  state_ = state::Error;
  SocketError error = socket_error::from_system(ec);
  raise(events_.Error, error);
}

}  // namespace plx::qt
