// Takes a fresh TCP connection to the link the socket component uses: on the accepting side it
// looks at the first bytes and runs the server handshake when they are TLS; on the connecting
// side it runs the client handshake. The socket component raises nothing for a connection
// until its setup is done.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <asio/steady_timer.hpp>

#include "link/link_key.h"
#include "link/link_security.h"
#include "net/socket_connection.h"

namespace plx {

class LinkSetup : public std::enable_shared_from_this<LinkSetup> {
 public:
  // How long a caller of an `offer` listener may stay silent before it counts as plain: a
  // TLS client speaks at once, a plain one only when its user does.
  static constexpr std::chrono::seconds kPlainAfterSilence{2};
  // How long a handshake (or a silent caller of a `require` listener) may take.
  static constexpr std::chrono::seconds kHandshakeLimit{10};

  enum class Outcome {
    secure,   // the connection's `tls` is established
    plain,    // no TLS; what the peer sent meanwhile is in the connection's `arrived`
    dropped,  // closed: the accepting side refused it
    failed,   // the connecting side's handshake failed with the error passed
  };
  using Done = std::function<void(Outcome, const std::error_code&)>;

  // `key` may be null under `offer`: then only plain callers get through. `done` is called
  // once, from the loop, unless the setup is cancelled first.
  static std::shared_ptr<LinkSetup> accept(std::shared_ptr<SocketConnection> connection,
                                           LinkSecurity security,
                                           std::shared_ptr<const LinkKey> key, Done done);
  static std::shared_ptr<LinkSetup> connect(std::shared_ptr<SocketConnection> connection,
                                            std::shared_ptr<const LinkKey> key, Done done);

  // Ends the setup and closes its connection; `done` is not called.
  void cancel();

  const std::shared_ptr<SocketConnection>& connection() const { return connection_; }

 private:
  LinkSetup(std::shared_ptr<SocketConnection> connection, bool accepting, LinkSecurity security,
            std::shared_ptr<const LinkKey> key, Done done);

  // (Re)starts the time limit of what comes next.
  void arm(std::chrono::steady_clock::duration limit);
  void start_read();
  void handle_read(const std::error_code& ec, std::size_t bytes);
  void sniff();
  void handshake(std::string_view bytes);
  void send_output();
  void handle_write(const std::error_code& ec, std::size_t bytes);
  void timed_out();
  void finish(Outcome outcome, const std::error_code& ec = {});

  std::shared_ptr<SocketConnection> connection_;
  bool accepting_;
  LinkSecurity security_;
  std::shared_ptr<const LinkKey> key_;
  Done done_;
  asio::steady_timer timer_;
  std::string sniffed_;  // the first bytes of a caller, until they tell TLS from plain
  std::unique_ptr<SecureChannel> channel_;
  bool sniffing_ = false;
  bool established_ = false;  // waits for its last write before it is done
  bool timed_out_ = false;
  bool over_ = false;
};

}  // namespace plx
