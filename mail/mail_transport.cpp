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

namespace plx {
namespace {

using tcp = asio::ip::tcp;

// How long close() may take to write what was queued (a QUIT) before it drops the connection.
constexpr std::chrono::seconds kCloseLimit{5};

std::string seconds_text(std::chrono::milliseconds ms) {
  char out[32];
  if (ms.count() % 1000 == 0) {
    std::snprintf(out, sizeof out, "%lld s", static_cast<long long>(ms.count() / 1000));
  } else {
    std::snprintf(out, sizeof out, "%.3g s", static_cast<double>(ms.count()) / 1000.0);
  }
  return out;
}

}  // namespace

// Everything an operation in flight touches; each holds it by shared_ptr, so it outlives the
// MailTransport until the last completion has run.
struct MailTransport::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, std::shared_ptr<asio::ssl::context> context, ServerName name,
        Handlers h)
      : tls_context(std::move(context)),
        server(std::move(name)),
        handlers(std::move(h)),
        resolver(io),
        stream(io, *tls_context),
        timer(io) {}

  void start(std::chrono::milliseconds timeout);
  void handle_resolve(const std::error_code& ec, const tcp::resolver::results_type& results);
  void handle_connect(const std::error_code& ec, const tcp::endpoint& endpoint);
  void announce();
  void handshake();
  void handle_handshake(const std::error_code& ec);
  void start_read();
  void handle_read(const std::error_code& ec, std::size_t bytes);
  void write_next();
  void handle_write(const std::error_code& ec);
  void after_writes();
  void arm(std::chrono::milliseconds timeout, std::string text);
  void fail(const std::string& text);
  void shut();

  std::shared_ptr<asio::ssl::context> tls_context;
  ServerName server;
  Handlers handlers;
  tcp::resolver resolver;
  asio::ssl::stream<tcp::socket> stream;
  asio::steady_timer timer;
  std::uint64_t deadline = 0;  // number of the armed deadline; earlier ones are stale

  bool detached = false;  // the owner has let go: no handler is called any more
  bool dead = false;      // the connection is closed
  bool announced = false;
  bool tls_on = false;
  bool tls_pending = false;  // start_tls was asked for; the handshake waits for the writes
  bool handshaking = false;
  bool closing = false;
  bool reading = false;
  bool writing = false;
  bool loopback = false;
  std::string local_address;
  std::chrono::milliseconds tls_timeout{0};
  std::deque<std::string> outbox;
  std::array<char, 16 * 1024> buffer{};
  std::string waiting_for = "the server";
};

void MailTransport::State::start(std::chrono::milliseconds timeout) {
  arm(timeout, "time-out after " + seconds_text(timeout) + " connecting");
  resolver.async_resolve(server.host, std::to_string(server.port),
                         [self = shared_from_this()](const std::error_code& ec,
                                                     const tcp::resolver::results_type& results) {
                           self->handle_resolve(ec, results);
                         });
}

void MailTransport::State::handle_resolve(const std::error_code& ec,
                                          const tcp::resolver::results_type& results) {
  if (dead) return;
  if (ec) return fail("could not find the server: " + ec.message());
  asio::async_connect(
      stream.lowest_layer(), results,
      [self = shared_from_this()](const std::error_code& e, const tcp::endpoint& endpoint) {
        self->handle_connect(e, endpoint);
      });
}

void MailTransport::State::handle_connect(const std::error_code& ec,
                                          const tcp::endpoint& endpoint) {
  if (dead) return;
  if (ec) return fail("could not connect: " + ec.message());
  std::error_code ignored;
  stream.lowest_layer().set_option(tcp::no_delay(true), ignored);
  loopback = endpoint.address().is_loopback();
  local_address = stream.lowest_layer().local_endpoint(ignored).address().to_string();
  if (server.implicit_tls) return handshake();  // the time-out of connecting still runs
  announce();
}

void MailTransport::State::announce() {
  announced = true;
  if (!detached && handlers.connected) {
    auto handler = handlers.connected;
    handler(loopback, local_address);
  }
  start_read();
  write_next();
}

void MailTransport::State::handshake() {
  handshaking = true;
  tls_pending = false;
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

void MailTransport::State::handle_handshake(const std::error_code& ec) {
  handshaking = false;
  if (dead) return;
  if (ec) return fail("TLS failed: " + ec.message());
  tls_on = true;
  if (!announced) return announce();
  if (!detached && handlers.tls_started) {
    auto handler = handlers.tls_started;
    handler();
  }
  start_read();
  write_next();
}

void MailTransport::State::start_read() {
  if (dead || reading || handshaking || tls_pending || closing) return;
  reading = true;
  auto done = [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
    self->handle_read(ec, bytes);
  };
  if (tls_on) {
    stream.async_read_some(asio::buffer(buffer), std::move(done));
  } else {
    stream.next_layer().async_read_some(asio::buffer(buffer), std::move(done));
  }
}

void MailTransport::State::handle_read(const std::error_code& ec, std::size_t bytes) {
  reading = false;
  if (dead) return;
  if (ec) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      return fail("the server closed the connection while " + waiting_for);
    }
    return fail("the connection failed while " + waiting_for + ": " + ec.message());
  }
  if (!detached && handlers.received) {
    auto handler = handlers.received;
    handler(std::string_view(buffer.data(), bytes));
  }
  if (tls_pending) return after_writes();
  start_read();
}

void MailTransport::State::write_next() {
  if (dead || writing || handshaking || !announced) return;
  if (outbox.empty()) return after_writes();
  writing = true;
  auto done = [self = shared_from_this()](const std::error_code& ec, std::size_t) {
    self->handle_write(ec);
  };
  if (tls_on) {
    asio::async_write(stream, asio::buffer(outbox.front()), std::move(done));
  } else {
    asio::async_write(stream.next_layer(), asio::buffer(outbox.front()), std::move(done));
  }
}

void MailTransport::State::handle_write(const std::error_code& ec) {
  writing = false;
  if (dead) return;
  if (ec) return fail("the connection failed while sending: " + ec.message());
  outbox.pop_front();
  write_next();
}

// Runs what waits for the output to be written: the TLS upgrade, or the close.
void MailTransport::State::after_writes() {
  if (dead || writing || !outbox.empty()) return;
  if (closing) return shut();
  if (tls_pending && !reading) {
    arm(tls_timeout, "time-out after " + seconds_text(tls_timeout) + " in the TLS handshake");
    handshake();
  }
}

void MailTransport::State::arm(std::chrono::milliseconds timeout, std::string text) {
  const std::uint64_t id = ++deadline;
  timer.expires_after(timeout);
  timer.async_wait([self = shared_from_this(), id, text = std::move(text)](const std::error_code&) {
    if (self->deadline == id && !self->dead) {
      if (self->closing) return self->shut();
      self->fail(text);
    }
  });
}

void MailTransport::State::fail(const std::string& text) {
  if (dead) return;
  shut();
  if (!detached && handlers.failed) {
    auto handler = handlers.failed;
    handler(text);
  }
}

void MailTransport::State::shut() {
  dead = true;
  ++deadline;
  std::error_code ignored;
  timer.cancel();
  resolver.cancel();
  stream.lowest_layer().close(ignored);
}

MailTransport::MailTransport(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls,
                             const ServerName& server, std::chrono::milliseconds connect_timeout,
                             Handlers handlers)
    : state_(std::make_shared<State>(io, std::move(tls), server, std::move(handlers))) {
  state_->tls_timeout = connect_timeout;
  state_->start(connect_timeout);
}

MailTransport::~MailTransport() {
  state_->detached = true;
  if (!state_->closing) state_->shut();
}

void MailTransport::write(std::string bytes) {
  if (bytes.empty() || state_->dead || state_->closing) return;
  state_->outbox.push_back(std::move(bytes));
  state_->write_next();
}

void MailTransport::start_tls(std::chrono::milliseconds timeout) {
  if (state_->dead || state_->tls_on) return;
  state_->tls_pending = true;
  state_->tls_timeout = timeout;
  state_->after_writes();
}

void MailTransport::expect(std::chrono::milliseconds timeout, const std::string& what) {
  if (state_->dead || state_->closing) return;
  state_->waiting_for = "waiting for " + what;
  state_->arm(timeout, "time-out after " + seconds_text(timeout) + " waiting for " + what);
}

void MailTransport::expect_nothing() {
  if (state_->dead || state_->closing) return;
  ++state_->deadline;
  state_->timer.cancel();
  state_->waiting_for = "idle";
}

void MailTransport::close() {
  State& s = *state_;
  s.detached = true;
  if (s.dead || s.closing) return;
  if (!s.announced) return s.shut();
  s.closing = true;
  s.arm(kCloseLimit, std::string());
  s.after_writes();
}

}  // namespace plx
