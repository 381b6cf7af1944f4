// The client connections of the drop. Each moves bytes between its socket (plain or TLS) and a
// dialogue (SmtpSession or Pop3Session), and keeps time. One answer at a time: each is written in
// full before the dialogue is asked for the next, and the client is read only when no whole
// command is left, so pipelined commands wait in the system's buffer, not as answers here. A
// connection and every operation in flight hold the drop's shared state, so nothing they touch ends
// before them. The dialogues' Work runs on the shared workers and its result comes back on the
// loop, where alone a connection and its dialogue are touched. The TLS layer stays behind
// client_connection.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "maildrop/mail_store.h"
#include "maildrop/session.h"
#include "maildrop/user_table.h"

namespace plx::maildrop {

class ClientConnection;
class LoginBrake;
// The server side of TLS: the drop's certificate and key, which every handshake presents.
struct ServerTls;

// A connection the drop holds, and the client it counts for (see client_connection.cpp).
struct Held {
  std::weak_ptr<ClientConnection> connection;
  std::string client;
  bool served = false;  // else it is being told to come back later
};

// What every connection shares with the drop.
struct SharedState {
  SharedState();
  ~SharedState();
  UserTable users;
  // The users file and how it looked when it was read (inode, size, time of change), so that a
  // new connection can find it replaced; users added by the host are kept over a new reading.
  std::string users_file;
  std::string users_stamp;
  std::vector<std::pair<std::string, std::string>> added_users;  // name, hash
  std::unique_ptr<MailStore> store;
  MailboxLocks locks;
  std::unique_ptr<ServerTls> tls;
  std::string host_name;
  std::size_t max_message_size = 0;
  std::size_t max_connections = 0;
  std::size_t max_connections_per_address = 0;
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds line_timeout{0};
  std::chrono::milliseconds handshake_timeout{0};
  std::unique_ptr<LoginBrake> login_brake;  // none: failed logins slow nothing down
  std::function<void(std::string_view)> log;
  std::list<Held> connections;  // every one still open, served or being turned away
  // A few threads for the dialogues' Work (password checks, deliveries), so that one slow login
  // or fsync holds no other session. Each connection has at most one piece in flight, so what
  // waits here is bounded by the connections. Whoever ends the loop first closes every
  // connection and joins these, so that no result is posted to a loop that is gone.
  asio::thread_pool workers;
};

// Takes the drop's certificate chain and its private key, both PEM, for every TLS handshake
// from now on (TLS 1.2 and later only).
std::error_code use_certificate(SharedState& state, std::string_view chain_pem,
                                std::string_view key_pem);

class ClientConnection {
 public:
  enum class Protocol { smtp, pop3 };

  // Serves the client that connected on `socket`: starts its dialogue (after the handshake on
  // an implicit-TLS port), or, when the drop already holds as many as it takes or the client
  // its share, tells the client to come back later (or closes at once when too many are being
  // told so already). Every connection is counted among state->connections until it closes.
  static void serve(const std::shared_ptr<SharedState>& state, asio::ip::tcp::socket socket,
                    Protocol protocol, bool implicit_tls);

  virtual ~ClientConnection() = default;
  // Ends the connection at once; nothing more is sent.
  virtual void close() = 0;
};

}  // namespace plx::maildrop
