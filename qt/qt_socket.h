// The TCP socket component on Qt's loop: platform/winsock.h with the States, events, error
// numbers and texts of components/tcp_socket.h (its table holds for this socket too), secure
// links included. The system calls are asio's (so that every failure carries the error code
// TcpSocket sees), each made at once on a non-blocking socket; what is waited for is waited
// for by a QSocketNotifier or a QTimer, which wake the loop only when there is something to do.
// Names are looked up on a thread of their own (QtNetwork).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <asio/ip/tcp.hpp>

#include "link/link_security.h"
#include "net/connection_requests.h"
#include "net/remote_endpoints.h"
#include "net/socket_connection.h"
#include "net/socket_rules.h"
#include "platform/text.h"
#include "platform/winsock.h"
#include "qt/qt_network.h"

namespace plx::qt {

// Lives on one thread, like the QObjects it makes; events come from that thread's loop, never
// from inside a call, and never after the socket was destroyed, also when it is destroyed
// inside one of its own handlers.
class QtSocket final : public Winsock {
 public:
  struct Link {
    // Null: every link is plain.
    std::shared_ptr<LinkContext> context;
    // Told whether a link is secure once it is established: after the ConnectionRequest
    // handler that accepted it, or after the Connect event. May be empty.
    std::function<void(bool secure)> established;
  };

  // `network` must outlive the socket. `advertised_address`, when not null and not empty, is
  // what LocalIP returns while the socket is not connected (an IPv6 one is left out: the
  // invitation's sentence holds IPv4); `send_limit`, when not null, the most bytes it holds
  // unsent (else kDefaultSendLimit). Both are read on every call.
  QtSocket(QtNetwork& network, WinsockEvents events,
           std::shared_ptr<const String> advertised_address = nullptr, Link link = {},
           std::shared_ptr<const std::size_t> send_limit = nullptr);
  ~QtSocket() override;
  QtSocket(const QtSocket&) = delete;
  QtSocket& operator=(const QtSocket&) = delete;

  String LocalIP() override;
  void set_LocalPort(std::int32_t port) override;
  // The bound port while listening, the connection's local port while connected (7, 8),
  // else LocalPort as set.
  std::uint16_t LocalPort() const;
  void Listen() override;
  std::int16_t State() override { return state_; }
  void Close() override;
  void Accept(std::int32_t requestID) override;
  String GetData() override;
  void SendData(const String& data) override;
  void set_RemoteHost(const String& host) override { remote_host_ = host; }
  void set_RemotePort(std::int32_t port) override;
  void Connect() override;

 private:
  using tcp = asio::ip::tcp;
  class Watch;
  class Setup;
  class Finisher;

  using Ticket = socket_rules::Ticket;

  Ticket ticket() const { return Ticket(generation_); }
  // Runs `work` from the loop, unless the socket has moved on by then.
  void post(std::function<void()> work);
  // Ends every operation in flight. With `finish_sending`, a connection with output still to
  // write first writes it, within a time limit, then closes.
  void drop_everything(bool finish_sending);
  // Queues the U+FFFD of a high surrogate that waits for its partner, and a secure link's end.
  void end_sending();

  void accept_one();
  void handle_arrival(const std::shared_ptr<Setup>& setup, bool secure, bool plain);
  void raise_request(std::shared_ptr<SocketConnection> connection, bool secure);
  void handle_resolve(const std::error_code& ec, const tcp::resolver::results_type& results);
  void connect_next();
  void handle_connect();
  // The socket's own watch of its connection, from now on.
  std::unique_ptr<Watch> watch_of(std::shared_ptr<SocketConnection> connection);
  void connected(bool secure);
  void start_read();
  void handle_readable();
  // Plain bytes that arrived, then the peer's end when `then_closed`.
  void arrive(std::string_view bytes, bool then_closed);
  void peer_closed();
  // Seals what waits for it and writes from the loop.
  void flush_output();
  void handle_writable();
  void fail(const std::error_code& ec);

  QtNetwork& network_;
  WinsockEvents events_;
  std::shared_ptr<const String> advertised_address_;
  Link link_;
  std::shared_ptr<const std::size_t> send_limit_;
  QObject context_;  // what posted work runs on; it goes with the socket

  std::int16_t state_ = winsock_state::Closed;
  std::uint16_t local_port_ = 0;
  String remote_host_;
  std::uint16_t remote_port_ = 0;

  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  tcp::acceptor acceptor_;
  std::unique_ptr<QSocketNotifier> accepting_;  // while listening
  RemoteEndpoints remote_;                      // while resolving and connecting
  tcp::socket socket_;                          // while connecting
  std::unique_ptr<QSocketNotifier> dialing_;    // while the connect is in progress
  std::unique_ptr<Watch> watch_;                // while connected (7, 8)
  LinkSecurity listen_security_ = LinkSecurity::off;
  std::shared_ptr<const LinkKey> listen_key_;
  std::vector<std::shared_ptr<Setup>> arriving_;  // incoming connections being set up
  std::shared_ptr<const LinkKey> dial_key_;
  std::shared_ptr<Setup> securing_;  // the handshake of a secure Connect
  ConnectionRequests requests_;

  Utf8StreamDecoder decoder_;
  String received_;
  Utf16StreamEncoder encoder_;
};

}  // namespace plx::qt
