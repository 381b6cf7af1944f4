#include "mail/mail_transport.h"

#include <array>
#include <cstdio>
#include <deque>
#include <utility>

#include <openssl/ssl.h>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "mail/secret_memory.h"

namespace plx {
namespace {

using tcp = asio::ip::tcp;

// How long close() may take to write what was queued (a QUIT) before it drops the connection.
constexpr std::chrono::seconds kCloseLimit{5};

}  // namespace

std::string seconds_text(std::chrono::milliseconds ms) {
  char out[32];
  if (ms.count() % 1000 == 0) {
    std::snprintf(out, sizeof out, "%lld s", static_cast<long long>(ms.count() / 1000));
  } else {
    std::snprintf(out, sizeof out, "%.3g s", static_cast<double>(ms.count()) / 1000.0);
  }
  return out;
}

// Everything an operation in flight touches; each holds it by shared_ptr, so it outlives the
// MailTransport until the last completion has run.
struct MailTransport::Core : std::enable_shared_from_this<Core> {
  // What the connection is doing. It changes only in enter(), along these arrows:
  //   Resolving -> Connecting -> (Securing ->) Open -> UpgradeDue -> Upgrading -> Open
  //   Open, UpgradeDue, Upgrading -> Closing (close()) -> Closed
  //   any -> Closed (a failure, a time-out, close() before Open, the owner's destructor)
  enum class State {
    Resolving,   // looking the server's name up
    Connecting,  // opening the TCP connection
    Securing,    // implicit TLS: the handshake before the owner hears of the connection
    Open,        // the owner has heard of it: reading and writing
    UpgradeDue,  // start_tls: writing what was queued and ending the read in flight, no new read
    Upgrading,   // the handshake of start_tls; nothing is read or written
    // close(): what was queued is written, then Closed. The owner hears nothing more. After a
    // close() during Upgrading, the end of the handshake starts the writes.
    Closing,
    Closed,  // nothing runs any more; completions still in flight find this and stop
  };

  Core(asio::io_context& io, std::shared_ptr<asio::ssl::context> context, ServerName name,
       Handlers h)
      : tls_context(std::move(context)),
        server(std::move(name)),
        handlers(std::move(h)),
        resolver(io),
        stream(io, *tls_context),
        timer(io) {}
  // What was never written is wiped too.
  ~Core() {
    for (std::string& bytes : outbox) forget(bytes);
  }

  void enter(State next);
  // The handlers are called, and the owner's calls count, until close(), the owner's
  // destructor or a failure.
  bool owner_listens() const { return state != State::Closing && state != State::Closed; }
  // What was queued is written in these states. In Closing after Upgrading nothing starts a
  // write before the handshake's end does (write() is refused, no write is in flight).
  bool may_write() const {
    return state == State::Open || state == State::UpgradeDue || state == State::Closing;
  }

  void start(std::chrono::milliseconds timeout);
  void handle_resolve(const std::error_code& ec, const tcp::resolver::results_type& results);
  void handle_connect(const std::error_code& ec, const tcp::endpoint& endpoint);
  void handshake();
  void handle_handshake(const std::error_code& ec);
  void start_read();
  void handle_read(const std::error_code& ec, std::size_t bytes);
  void write_next();
  void handle_write(const std::error_code& ec);
  void after_writes();
  void arm(std::chrono::milliseconds timeout, std::string text);
  void fail(const std::string& text);

  std::shared_ptr<asio::ssl::context> tls_context;
  ServerName server;
  Handlers handlers;
  tcp::resolver resolver;
  asio::ssl::stream<tcp::socket> stream;
  asio::steady_timer timer;
  std::uint64_t deadline = 0;  // number of the armed deadline; earlier ones are stale

  State state = State::Resolving;
  bool tls = false;  // the bytes go through TLS, from the handshake on
  // Operations in flight, which overlap each other and the states where bytes flow.
  bool reading = false;
  bool writing = false;
  bool loopback = false;
  std::string local_address;
  std::chrono::milliseconds tls_timeout{0};
  // What the dialogue wrote: a login, a message with an invitation's key. Each is wiped once
  // it is written.
  std::deque<std::string> outbox;
  std::array<char, 16 * 1024> buffer{};
  std::string waiting_for = "the server";
};

// The one place where the state changes; it starts what the new state does first. Resolving
// and Connecting are started by the step that knows what to look up and where to connect.
void MailTransport::Core::enter(State next) {
  const State previous = std::exchange(state, next);
  switch (next) {
    case State::Resolving:
    case State::Connecting:
      return;
    case State::Securing:
      return handshake();  // the time-out of connecting still runs
    case State::Open:
      if (previous == State::Upgrading) {
        if (handlers.tls_started) {
          auto handler = handlers.tls_started;
          handler();
        }
      } else if (handlers.connected) {
        auto handler = handlers.connected;
        handler(loopback, local_address);
      }
      // The handler may have closed or dropped the transport: these look at the state.
      start_read();
      return write_next();
    case State::UpgradeDue:
      return after_writes();
    case State::Upgrading:
      arm(tls_timeout, "time-out after " + seconds_text(tls_timeout) + " in the TLS handshake");
      return handshake();
    case State::Closing:
      arm(kCloseLimit, std::string());
      return after_writes();
    case State::Closed: {
      ++deadline;
      std::error_code ignored;
      timer.cancel();
      resolver.cancel();
      stream.lowest_layer().close(ignored);
      return;
    }
  }
}

void MailTransport::Core::start(std::chrono::milliseconds timeout) {
  arm(timeout, "time-out after " + seconds_text(timeout) + " connecting");
  resolver.async_resolve(server.host, std::to_string(server.port),
                         [self = shared_from_this()](const std::error_code& ec,
                                                     const tcp::resolver::results_type& results) {
                           self->handle_resolve(ec, results);
                         });
}

void MailTransport::Core::handle_resolve(const std::error_code& ec,
                                         const tcp::resolver::results_type& results) {
  if (state == State::Closed) return;
  if (ec) return fail("could not find the server: " + ec.message());
  enter(State::Connecting);
  asio::async_connect(
      stream.lowest_layer(), results,
      [self = shared_from_this()](const std::error_code& e, const tcp::endpoint& endpoint) {
        self->handle_connect(e, endpoint);
      });
}

void MailTransport::Core::handle_connect(const std::error_code& ec, const tcp::endpoint& endpoint) {
  if (state == State::Closed) return;
  if (ec) return fail("could not connect: " + ec.message());
  std::error_code ignored;
  stream.lowest_layer().set_option(tcp::no_delay(true), ignored);
  loopback = endpoint.address().is_loopback();
  local_address = stream.lowest_layer().local_endpoint(ignored).address().to_string();
  enter(server.implicit_tls ? State::Securing : State::Open);
}

void MailTransport::Core::handshake() {
  SSL* ssl = stream.native_handle();
  std::error_code ec;
  asio::ip::make_address(server.host, ec);
  // SNI only for a name; the certificate must name the host (or carry its address).
  if (ec) SSL_set_tlsext_host_name(ssl, server.host.c_str());
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification(server.host));
  stream.async_handshake(
      asio::ssl::stream_base::client,
      [self = shared_from_this()](const std::error_code& e) { self->handle_handshake(e); });
}

void MailTransport::Core::handle_handshake(const std::error_code& ec) {
  if (state == State::Closed) return;
  if (ec) return fail("TLS failed: " + ec.message());
  tls = true;
  if (state == State::Closing) return write_next();
  enter(State::Open);
}

void MailTransport::Core::start_read() {
  if (state != State::Open || reading) return;
  reading = true;
  auto done = [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
    self->handle_read(ec, bytes);
  };
  if (tls) {
    stream.async_read_some(asio::buffer(buffer), std::move(done));
  } else {
    stream.next_layer().async_read_some(asio::buffer(buffer), std::move(done));
  }
}

void MailTransport::Core::handle_read(const std::error_code& ec, std::size_t bytes) {
  reading = false;
  if (state == State::Closed) return;
  if (ec) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      return fail("the server closed the connection while " + waiting_for);
    }
    return fail("the connection failed while " + waiting_for + ": " + ec.message());
  }
  if (owner_listens() && handlers.received) {
    auto handler = handlers.received;
    handler(std::string_view(buffer.data(), bytes));
  }
  if (state == State::UpgradeDue) return after_writes();
  start_read();
}

void MailTransport::Core::write_next() {
  if (!may_write() || writing) return;
  if (outbox.empty()) return after_writes();
  writing = true;
  auto done = [self = shared_from_this()](const std::error_code& ec, std::size_t) {
    self->handle_write(ec);
  };
  if (tls) {
    asio::async_write(stream, asio::buffer(outbox.front()), std::move(done));
  } else {
    asio::async_write(stream.next_layer(), asio::buffer(outbox.front()), std::move(done));
  }
}

void MailTransport::Core::handle_write(const std::error_code& ec) {
  writing = false;
  if (state == State::Closed) return;
  if (ec) return fail("the connection failed while sending: " + ec.message());
  forget(outbox.front());
  outbox.pop_front();
  write_next();
}

// Runs what waits for the output to be written: the TLS upgrade, or the close.
void MailTransport::Core::after_writes() {
  if (writing || !outbox.empty()) return;
  if (state == State::Closing) return enter(State::Closed);
  if (state == State::UpgradeDue && !reading) enter(State::Upgrading);
}

void MailTransport::Core::arm(std::chrono::milliseconds timeout, std::string text) {
  const std::uint64_t id = ++deadline;
  timer.expires_after(timeout);
  timer.async_wait([self = shared_from_this(), id, text = std::move(text)](const std::error_code&) {
    if (self->deadline != id || self->state == State::Closed) return;
    if (self->state == State::Closing) return self->enter(State::Closed);
    self->fail(text);
  });
}

void MailTransport::Core::fail(const std::string& text) {
  if (state == State::Closed) return;
  const bool told = owner_listens();
  enter(State::Closed);
  if (told && handlers.failed) {
    auto handler = handlers.failed;
    handler(text);
  }
}

MailTransport::MailTransport(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls,
                             const ServerName& server, std::chrono::milliseconds connect_timeout,
                             Handlers handlers)
    : core_(std::make_shared<Core>(io, std::move(tls), server, std::move(handlers))) {
  core_->start(connect_timeout);
}

MailTransport::~MailTransport() {
  if (core_->owner_listens()) core_->enter(Core::State::Closed);
}

void MailTransport::write(std::string bytes) {
  if (bytes.empty()) return;
  if (!core_->owner_listens()) return forget(bytes);
  core_->outbox.push_back(std::move(bytes));
  core_->write_next();
}

void MailTransport::start_tls(std::chrono::milliseconds timeout) {
  if (core_->state != Core::State::Open || core_->tls) return;
  core_->tls_timeout = timeout;
  core_->enter(Core::State::UpgradeDue);
}

void MailTransport::expect(std::chrono::milliseconds timeout, const std::string& what) {
  if (!core_->owner_listens()) return;
  core_->waiting_for = "waiting for " + what;
  core_->arm(timeout, "time-out after " + seconds_text(timeout) + " waiting for " + what);
}

void MailTransport::expect_nothing() {
  if (!core_->owner_listens()) return;
  ++core_->deadline;
  core_->timer.cancel();
  core_->waiting_for = "idle";
}

void MailTransport::close() {
  using State = Core::State;
  switch (core_->state) {
    case State::Resolving:
    case State::Connecting:
    case State::Securing:
      return core_->enter(State::Closed);
    case State::Open:
    case State::UpgradeDue:
    case State::Upgrading:
      return core_->enter(State::Closing);
    case State::Closing:
    case State::Closed:
      return;
  }
}

}  // namespace plx
