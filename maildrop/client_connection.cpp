#include "maildrop/client_connection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "maildrop/login_brake.h"
#include "maildrop/pop3_session.h"
#include "maildrop/smtp_session.h"

namespace plx::maildrop {

struct ServerTls {
  asio::ssl::context context{asio::ssl::context::tls_server};
};

namespace {

// Enough to keep a disk or a few logins busy, not a thread for every core of a large machine.
std::size_t worker_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace

SharedState::SharedState() : tls(std::make_unique<ServerTls>()), workers(worker_threads()) {}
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

using Clock = std::chrono::steady_clock;

// An IPv4-mapped IPv6 address as the IPv4 address it maps; any other as it is.
asio::ip::address plain_v4(asio::ip::address address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// What a client's share of the connections and the brake on its logins are counted by: its
// address; for IPv6 its /64 network, which one client gets whole from its provider; and every
// loopback address as one, this machine, since any program here may connect from any of
// 127.0.0.0/8.
std::string client_of(const asio::ip::address& address) {
  if (address.is_loopback()) return "this machine";
  if (address.is_v4()) return address.to_string();
  asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

enum class Admission { serve, turn_away, refuse };

// Serves a client while the drop holds fewer than its limit and the client fewer than its
// share; tells it to come back later while no more than as many again are being told so;
// refuses it beyond that, so that every connection the drop holds is counted.
Admission admit(SharedState& s, const std::string& client) {
  s.connections.remove_if([](const Held& h) { return h.connection.expired(); });
  std::size_t served = 0, from_client = 0, turned_away = 0;
  for (const Held& h : s.connections) {
    if (!h.served) {
      ++turned_away;
    } else {
      ++served;
      if (h.client == client) ++from_client;
    }
  }
  if (served < s.max_connections && from_client < s.max_connections_per_address) {
    return Admission::serve;
  }
  return turned_away < s.max_connections ? Admission::turn_away : Admission::refuse;
}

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

  // Starts the dialogue (after the handshake on an implicit-TLS port), or, without `make`,
  // tells the client to come back later.
  void start(const asio::ip::address& peer, const std::string& client, const Make* make) {
    SessionSettings settings;
    settings.host_name = state_->host_name;
    settings.peer_address = peer.to_string();
    settings.peer_loopback = plain_v4(peer).is_loopback();
    settings.tls_available = true;
    settings.tls_active = implicit_tls_;
    settings.max_message_size = state_->max_message_size;
    settings.log = state_->log;
    settings.login_brake = state_->login_brake.get();
    settings.client = client;
    peer_ = settings.peer_address;
    if (make) dialogue_ = (*make)(std::move(settings));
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
  // Every operation has a deadline for the whole of it, set once when it starts: what the
  // client sends or leaves unread does not move it. When a read runs out, the client is told
  // why; when anything else does, the connection is closed.
  void arm(bool reading, Clock::time_point deadline) {
    reading_ = reading;
    timer_.expires_at(deadline);
    timer_.async_wait([self = this->shared_from_this()](const asio::error_code& ec) {
      // A wait that had run out just as the timer was set anew must not count.
      if (ec || self->closed_ || self->timer_.expiry() > Clock::now()) return;
      if (self->reading_) {
        self->stream_.next_layer().cancel();
        self->timed_out_ = true;
      } else {
        self->close();
      }
    });
  }

  // The time a client being turned away gets for all of it, and one being served for an
  // answer to go out.
  std::chrono::milliseconds write_time() const {
    return dialogue_ ? state_->idle_timeout : state_->handshake_timeout;
  }

  void handshake(std::function<void()> then) {
    arm(false, Clock::now() + state_->handshake_timeout);
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = this->shared_from_this(), then](const asio::error_code& ec) {
                              if (self->closed_) return;
                              if (ec) {
                                self->say("TLS handshake failed: " + ec.message());
                                return self->close();
                              }
                              self->tls_ = true;
                              self->waiting_since_ = Clock::now();
                              then();
                            });
  }

  // The client has idle_timeout from the last answer or the last whole line to finish its next
  // line, and line_timeout from the first byte of that line.
  void read() {
    const Clock::time_point now = Clock::now();
    const LineProgress progress = dialogue_->progress();
    if (progress.taken != seen_.taken) {
      waiting_since_ = now;
      line_since_.reset();
    }
    if (!progress.partial) {
      line_since_.reset();
    } else if (!line_since_) {
      line_since_ = now;
    }
    seen_ = progress;
    Clock::time_point deadline = waiting_since_ + state_->idle_timeout;
    if (line_since_) deadline = std::min(deadline, *line_since_ + state_->line_timeout);
    arm(true, deadline);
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
    if (timed_out_) return send(dialogue_->timed_out());
    if (ec) return close();  // the client went away
    send(dialogue_->receive(std::string_view(buffer_.data(), n)));
  }

  // Sends one answer in full; only then comes the next (see session.h).
  void send(Output out) {
    if (out.bytes.empty()) return out.then == Output::Then::Read ? read() : after(std::move(out));
    auto bytes = std::make_shared<std::string>(std::move(out.bytes));
    const Output::Then then = out.then;
    arm(false, Clock::now() + write_time());
    auto done = [self = this->shared_from_this(), bytes, then](const asio::error_code& ec,
                                                               std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->waiting_since_ = Clock::now();
      self->line_since_.reset();
      self->after({.bytes = {}, .then = then, .wait = {}});
    };
    if (tls_) {
      asio::async_write(stream_, asio::buffer(*bytes), done);
    } else {
      asio::async_write(stream_.next_layer(), asio::buffer(*bytes), done);
    }
  }

  // The dialogue holds a login back: nothing is read or sent meanwhile, and the loop goes on
  // with the others.
  void pause(std::chrono::milliseconds wait) {
    reading_ = false;
    timer_.expires_after(wait);
    timer_.async_wait([self = this->shared_from_this()](const asio::error_code& ec) {
      if (ec || self->closed_) return;
      self->send(self->dialogue_->next());
    });
  }

  // The dialogue's Work runs on the workers, with nothing read or timed meanwhile; the result
  // is taken on the loop. The workers touch only the work itself and the store (see
  // mail_store.h); `self` only keeps the connection alive until the result is back.
  void work(Work work) {
    reading_ = false;
    timer_.cancel();
    MailStore& store = *state_->store;
    auto loop = stream_.get_executor();
    asio::post(state_->workers,
               [self = this->shared_from_this(), work = std::move(work), &store, loop]() mutable {
                 WorkResult result = perform(work, store);
                 asio::post(loop, [self = std::move(self), result = std::move(result)] {
                   if (self->closed_) return;
                   self->send(self->dialogue_->finished(result));
                 });
               });
  }

  // Goes on as the dialogue said once its bytes have gone out.
  void after(Output out) {
    switch (out.then) {
      case Output::Then::Read:
        return send(dialogue_->next());
      case Output::Then::StartTls:
        return handshake([self = this->shared_from_this()] {
          self->dialogue_->tls_started();
          self->read();
        });
      case Output::Then::Close:
        return tls_ ? shut_down_tls() : close();
      case Output::Then::Wait:
        return pause(out.wait);
      case Output::Then::Work:
        return work(std::move(*out.work));
    }
  }

  // Ends TLS the way a real server does (close_notify), so that the client can tell the end
  // from a cut; then closes. A client that does not answer gets a few seconds.
  void shut_down_tls() {
    arm(false,
        Clock::now() + std::min<std::chrono::milliseconds>(std::chrono::seconds(5), write_time()));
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
  // The last answer that went out or line that came, the first byte of the line coming now,
  // and how far the lines had come at the last read.
  Clock::time_point waiting_since_ = Clock::now();
  std::optional<Clock::time_point> line_since_;
  LineProgress seen_;
};

template <class Dialogue>
void start(const std::shared_ptr<SharedState>& state, asio::ip::tcp::socket socket,
           bool implicit_tls, std::string protocol,
           const typename DialogueConnection<Dialogue>::Make& make) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;  // gone already; the socket closes here
  const std::string client = client_of(plain_v4(peer.address()));
  const Admission admission = admit(*state, client);
  if (admission == Admission::refuse) return;
  auto c = std::make_shared<DialogueConnection<Dialogue>>(state, std::move(socket), implicit_tls,
                                                          std::move(protocol));
  const bool serve = admission == Admission::serve;
  state->connections.push_back({c, client, serve});
  c->start(peer.address(), client, serve ? &make : nullptr);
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
