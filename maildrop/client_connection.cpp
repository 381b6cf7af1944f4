#include "maildrop/client_connection.h"

#include <algorithm>
#include <array>

#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "maildrop/pop3_session.h"
#include "maildrop/smtp_session.h"

namespace plx::maildrop {

struct ServerTls {
  asio::ssl::context context{asio::ssl::context::tls_server};
};

SharedState::SharedState() : tls(std::make_unique<ServerTls>()) {}
SharedState::~SharedState() = default;

std::error_code use_certificate(SharedState& state, std::string_view chain_pem,
                                std::string_view key_pem) {
  asio::ssl::context& context = state.tls->context;
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1);
  asio::error_code ec;
  context.use_certificate_chain(asio::buffer(chain_pem), ec);
  if (!ec) context.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem, ec);
  return ec;
}

namespace {

// Connections beyond this many are told to come back later.
constexpr std::size_t kMaxConnections = 64;

template <class Dialogue>
class DialogueConnection final : public ClientConnection,
                                 public std::enable_shared_from_this<DialogueConnection<Dialogue>> {
 public:
  using Make = std::function<std::unique_ptr<Dialogue>(SessionSettings)>;

  DialogueConnection(std::shared_ptr<SharedState> state, asio::ip::tcp::socket socket,
                     bool implicit_tls, std::string protocol)
      : state_(std::move(state)),
        stream_(std::move(socket), state_->tls->context),
        timer_(stream_.get_executor()),
        implicit_tls_(implicit_tls),
        protocol_(std::move(protocol)) {}

  // Starts the dialogue (after the handshake on an implicit-TLS port), or turns the client
  // away when the drop is full.
  void start(const Make& make, bool full) {
    asio::error_code ec;
    const auto peer = stream_.next_layer().remote_endpoint(ec);
    if (ec) return close();
    SessionSettings settings;
    settings.host_name = state_->host_name;
    settings.peer_address = peer.address().to_string();
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    settings.peer_loopback = address.is_loopback();
    settings.tls_available = true;
    settings.tls_active = implicit_tls_;
    settings.max_message_size = state_->max_message_size;
    settings.log = state_->log;
    peer_ = settings.peer_address;
    if (!full) dialogue_ = make(std::move(settings));
    auto hello = [self = this->shared_from_this()] {
      self->send(self->dialogue_ ? self->dialogue_->greeting() : Dialogue::busy());
    };
    if (implicit_tls_) return handshake(hello);
    hello();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    asio::error_code ignored;
    stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
  }

 private:
  // Sets the time-out of the operation that starts now: the idle time unless `limit` is shorter.
  void arm(bool reading, std::chrono::milliseconds limit = std::chrono::milliseconds::max()) {
    reading_ = reading;
    timer_.expires_after(std::min(limit, state_->idle_timeout));
    timer_.async_wait([self = this->shared_from_this()](const asio::error_code& ec) {
      // A wait that had run out just as the timer was set anew must not count.
      if (ec || self->closed_ || self->timer_.expiry() > std::chrono::steady_clock::now()) return;
      // A client that sends nothing is told; one that does not read or finish TLS is dropped.
      if (self->reading_ && self->dialogue_) {
        self->stream_.next_layer().cancel();
        self->timed_out_ = true;
      } else {
        self->close();
      }
    });
  }

  void handshake(std::function<void()> then) {
    arm(false);
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = this->shared_from_this(), then](const asio::error_code& ec) {
                              if (self->closed_) return;
                              if (ec) {
                                self->say("TLS handshake failed: " + ec.message());
                                return self->close();
                              }
                              self->tls_ = true;
                              then();
                            });
  }

  void read() {
    arm(true);
    auto done = [self = this->shared_from_this()](const asio::error_code& ec, std::size_t n) {
      self->on_read(ec, n);
    };
    if (tls_) {
      stream_.async_read_some(asio::buffer(buffer_), done);
    } else {
      stream_.next_layer().async_read_some(asio::buffer(buffer_), done);
    }
  }

  void on_read(const asio::error_code& ec, std::size_t n) {
    if (closed_) return;
    if (timed_out_) return send(dialogue_->idle_timeout());
    if (ec) return close();  // the client went away
    send(dialogue_->receive(std::string_view(buffer_.data(), n)));
  }

  // Sends one answer in full; only then comes the next (see session.h).
  void send(Output out) {
    if (out.bytes.empty()) return out.then == Output::Then::Read ? read() : after(out.then);
    auto bytes = std::make_shared<std::string>(std::move(out.bytes));
    const Output::Then then = out.then;
    arm(false);
    auto done = [self = this->shared_from_this(), bytes, then](const asio::error_code& ec,
                                                               std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->after(then);
    };
    if (tls_) {
      asio::async_write(stream_, asio::buffer(*bytes), done);
    } else {
      asio::async_write(stream_.next_layer(), asio::buffer(*bytes), done);
    }
  }

  void after(Output::Then then) {
    switch (then) {
      case Output::Then::Read:
        return send(dialogue_->next());
      case Output::Then::StartTls:
        return handshake([self = this->shared_from_this()] {
          self->dialogue_->tls_started();
          self->read();
        });
      case Output::Then::Close:
        return tls_ ? shut_down_tls() : close();
    }
  }

  // Ends TLS the way a real server does (close_notify), so that the client can tell the end
  // from a cut; then closes. A client that does not answer gets a few seconds.
  void shut_down_tls() {
    arm(false, std::chrono::seconds(5));
    stream_.async_shutdown(
        [self = this->shared_from_this()](const asio::error_code&) { self->close(); });
  }

  void say(const std::string& line) const {
    if (state_->log) state_->log(protocol_ + " [" + peer_ + "]: " + line);
  }

  std::shared_ptr<SharedState> state_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  asio::steady_timer timer_;
  const bool implicit_tls_;
  const std::string protocol_;
  std::string peer_;
  std::unique_ptr<Dialogue> dialogue_;
  std::array<char, 16 * 1024> buffer_;
  bool tls_ = false;
  bool closed_ = false;
  bool reading_ = false;
  bool timed_out_ = false;
};

template <class Dialogue>
void start(const std::shared_ptr<SharedState>& state, asio::ip::tcp::socket socket,
           bool implicit_tls, std::string protocol,
           const typename DialogueConnection<Dialogue>::Make& make) {
  auto& connections = state->connections;
  connections.remove_if([](const std::weak_ptr<ClientConnection>& c) { return c.expired(); });
  const bool full = connections.size() >= kMaxConnections;
  auto c = std::make_shared<DialogueConnection<Dialogue>>(state, std::move(socket), implicit_tls,
                                                          std::move(protocol));
  if (!full) connections.push_back(c);
  c->start(make, full);
}

}  // namespace

void ClientConnection::serve(const std::shared_ptr<SharedState>& state,
                             asio::ip::tcp::socket socket, Protocol protocol, bool implicit_tls) {
  switch (protocol) {
    case Protocol::pop3:
      return start<Pop3Session>(state, std::move(socket), implicit_tls, "pop3",
                                [s = state](SessionSettings settings) {
                                  return std::make_unique<Pop3Session>(
                                      std::move(settings), s->users, *s->store, s->locks);
                                });
    case Protocol::smtp:
      return start<SmtpSession>(
          state, std::move(socket), implicit_tls, "smtp", [s = state](SessionSettings settings) {
            return std::make_unique<SmtpSession>(std::move(settings), s->users, *s->store);
          });
  }
}

}  // namespace plx::maildrop
