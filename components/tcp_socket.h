// The TCP socket component: platform/winsock.h on an asio::io_context; it listens on IPv4 and
// IPv6 at once where the system has IPv6.
//
// What fails as the call (throws plx::Error, State unchanged) and what arrives later as the
// Error event (State becomes 9, the connection is dropped; Close to use the socket again):
//
// Number Comes as When                             Description
// 380    call     set_LocalPort, set_RemotePort    Invalid property value: a port is 0 to 65535
//                 outside 0 to 65535
// 40006  call     Listen, State not 0              Listen needs a closed socket
// 40006  call     Connect, State not 0             Connect needs a closed socket
// 40006  call     Accept, State not 0              Accept needs a closed socket
// 40006  call     SendData, State not 7            SendData needs a connected socket
// 40006  call     GetData, State not 7 or 8        GetData needs a connected socket
// 10055  call     SendData: the text and what is   The other side is not reading: more would
//                 still unsent exceed the limit    wait to be sent than the socket may hold
// 40014  call     Accept of an id this socket did  No connection request with this id is pending
//                 not raise, or after its handler
// 40014  call     Connect, RemoteHost empty        Connect needs a RemoteHost
// 40014  call     Connect, RemotePort 0            Connect needs a RemotePort from 1 to 65535
// 10048  call     Listen, the port is taken        The port is already in use
// 10013  call     Listen, a port below 1024        Permission denied for this port
// 10061  Error    Connect, nothing listens there   The remote host refused the connection
// 10065  Error    Connect                          There is no route to the remote host
// 10051  Error    Connect                          The network of the remote host cannot be reached
// 10060  Error    Connect, or a connection         The connection timed out
// 11001  Error    Connect, the name does not exist Host not found
//                 or has no address
// 11002  Error    Connect, no name server answers  Host not found: the name server did not answer
// 11003  Error    Connect, the name server fails   Host not found: the name server failed
// 10054  Error    a connection, also a send to a   The remote host reset the connection
//                 peer that is gone
// 10053  Error    a connection                     The connection was aborted
// 10050  either   any other failure of the system  Network failure: <the system's text>
// 12001  Error    Connect under `require` to an    The invitation carries no key: the caller
//                 address no key was noted for     does not offer a secure link
// 12002  Error    Connect: the handshake failed    The secure link failed: the other side does
//                                                  not hold the key of the invitation
// 12003  Error    a secure connection: a record    The secure link was broken: data arrived
//                 failed its check                 that failed its check
// 40006  call     Listen under `require` without   Listen needs the key of an invitation: a
//                 a key offered                    secure link is required
//
// The Error event's Scode is 0x800A0000 | Number, its Source "Winsock"; CancelDisplay is not
// used, nothing is ever displayed. Setting a property never fails because of State: LocalPort
// counts at the next Listen, RemoteHost and RemotePort at the next Connect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "link/link_security.h"
#include "net/arrival_queue.h"
#include "net/connection_requests.h"
#include "net/happy_eyeballs.h"
#include "net/invitation_reach.h"
#include "net/link_setup.h"
#include "net/remote_endpoints.h"
#include "net/socket_connection.h"
#include "net/socket_rules.h"
#include "platform/text.h"
#include "platform/winsock.h"

namespace plx {

// States: 0 closed, 2 listening, 4 resolving a host name, 6 connecting, 7 connected,
// 8 the peer has closed (what arrived before can still be taken), 9 error.
//
// - Listen binds LocalPort on every interface, IPv6 and IPv4 (IPv4 only where the system has
//   no IPv6; 0: a port the system picks; LocalPort() tells which). It takes the port mapping
//   the factory's sender asked for with the invitation (net/port_mapping.h) and deletes it
//   when it stops listening. Each incoming connection is accepted at once and raised as
//   ConnectionRequest(requestID); during that handler the connection survives Close of this
//   socket and becomes its connection on Accept(requestID). One not accepted by the end of the
//   handler is closed.
// - Connect takes RemoteHost as a numeric address (State 6 at once) or as a name, resolved to
//   IPv4 addresses first (State 4, then 6), and raises Connect once connected.
// - SendData never blocks and keeps order; text goes out as UTF-8, encoded into a queue of
//   blocks (net/send_queue.h). The first text of a handler, and any that brings the queue to a
//   block's worth, is handed to the system at once; the texts after it go out from the loop
//   after the handler that queued them, all in one gather write. What the system has not taken yet
//   stays queued here, and a peer that never reads lets it grow: a text that would bring it above
//   the send limit is refused whole (10055), so memory stays bounded. A surrogate pair split
//   between two calls goes out as the one character: a high surrogate at the end of a text waits
//   for the next call; one that Close (or destruction) finds waiting goes out as U+FFFD. Close (and
//   destruction) still sends what was queued, within a time limit, then closes the connection.
// - Each arrival raises DataArrival(bytes read). GetData hands over, as text, all that has
//   arrived and not been taken; a character cut by an arrival waits for its remaining bytes,
//   invalid bytes become U+FFFD. When the peer closes, State becomes 8 and Close is raised.
// - LocalIP is the local address of the connection while connected (7, 8); otherwise the
//   advertised address if one is set, else default_local_address() (net/
//   local_address.h).
//
// - Secure links (link/link_security.h), with a LinkContext: under `offer` or `require`
//   Listen takes the key the sender offered last, and each incoming connection is raised as
//   ConnectionRequest only once it has been set up (LinkSetup): secure, or plain under
//   `offer`; one that fails is closed and the socket goes on listening. Connect takes the key
//   noted for RemoteHost and stays in State 6 until its handshake is done. When the key line
//   named candidates, Connect tries them all (net/happy_eyeballs.h) and the first whose
//   handshake succeeds is the connection. Everything else
//   (States, events, GetData and SendData on text) is the same on either kind of link.
//
// Events come from the loop, never from inside a call on the socket, and never after the
// socket was destroyed, also when it is destroyed inside one of its own handlers. A handler
// that throws leaves the loop with its exception; the socket goes on (platform/winsock.h).
class TcpSocket final : public Winsock {
 public:
  struct Link {
    // Null: every link is plain.
    std::shared_ptr<LinkContext> context;
    // Told whether a link is secure once it is established: after the ConnectionRequest
    // handler that accepted it, or after the Connect event. May be empty.
    std::function<void(bool secure)> established;
    // How the caller is reached: the offered port mapping, and what a person is told (the
    // places tried, the one that answered, a mapping lost). Null: no mapping, nothing told.
    std::shared_ptr<ReachContext> reach;
    std::function<void(const std::string& text)> told;
  };

  // `advertised_address`, when not null and not empty, is what LocalIP returns while the
  // socket is not connected; `send_limit`, when not null, the most bytes it holds unsent
  // (else kDefaultSendLimit of platform/winsock.h). Both are read on every call.
  TcpSocket(asio::io_context& io, WinsockEvents events,
            std::shared_ptr<const String> advertised_address = nullptr, Link link = {},
            std::shared_ptr<const std::size_t> send_limit = nullptr);
  ~TcpSocket() override;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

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

  // What a completion handler checks before it touches the socket.
  using Ticket = socket_rules::Ticket;

  Ticket ticket() const { return Ticket(generation_); }
  // Ends every operation in flight: their handlers find their ticket no longer current. With
  // `finish_sending`, a connection with a write in flight first sends what was queued.
  void drop_everything(bool finish_sending);
  // Queues the U+FFFD of a high surrogate that waits for its partner, which will not come.
  void end_sending();

  // Only single asio operations, each completing in a guarded handler. A composed one
  // (asio::async_write, asio::async_connect over endpoints) uses the socket object between its
  // steps before any guard of ours runs, after the socket may have been destroyed.
  void start_accept();
  void handle_accept(const std::error_code& ec, tcp::socket connection);
  void handle_arrival(const std::shared_ptr<LinkSetup>& setup, LinkSetup::Outcome outcome);
  // Raises ConnectionRequest for a connection that is ready to be taken; then accepts the next
  // connection when `restart_accept`.
  void raise_request(std::shared_ptr<SocketConnection> connection, bool secure,
                     bool restart_accept);
  void handle_resolve(const std::error_code& ec, const tcp::resolver::results_type& results);
  void connect_next();  // tries remote_.next()
  void handle_connect(const std::error_code& ec);
  void handle_dialed(LinkSetup::Outcome outcome, const std::error_code& ec);
  void dial_candidates(const std::vector<LinkCandidate>& candidates);
  void tell(const std::string& text) const;
  void connected(bool secure);
  // The writes of write_queued return at once, with what the system took.
  void writes_without_blocking();
  void start_read();
  void handle_read(const std::error_code& ec, std::size_t bytes);
  // Plain bytes that arrived, then the peer's end when `then_closed`.
  void arrive(std::string_view bytes, bool then_closed);
  void peer_closed();
  // After SendData: writes at once the first text since the last flush and whenever a block's
  // worth is queued; the others soon (flush_soon).
  void flush_output();
  // Writes from the loop, once, after the handler that queued the text: every text queued
  // until then goes out together.
  void flush_soon();
  // Seals what waits for it and hands the system as much of the outbox as it takes now,
  // without blocking; waits for room when it takes less. A failure is raised from the loop.
  void write_queued();
  void wait_for_room();
  void fail(const std::error_code& ec);

  asio::io_context& io_;
  WinsockEvents events_;
  std::shared_ptr<const String> advertised_address_;
  Link link_;
  std::shared_ptr<const std::size_t> send_limit_;

  std::int16_t state_ = winsock_state::Closed;
  std::uint16_t local_port_ = 0;
  String remote_host_;
  std::uint16_t remote_port_ = 0;

  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  tcp::acceptor acceptor_;
  RemoteEndpoints remote_;                        // while resolving and connecting
  tcp::socket socket_;                            // while connecting
  std::shared_ptr<SocketConnection> connection_;  // while connected (7, 8)
  // While listening: how, and with which key (none: plain under `offer` or `off`).
  LinkSecurity listen_security_ = LinkSecurity::off;
  std::shared_ptr<const LinkKey> listen_key_;
  std::shared_ptr<PortMapping> listen_mapping_;
  ArrivalQueue arriving_;  // incoming connections being set up
  // While connecting on a secure link: the key, then its handshake.
  std::shared_ptr<const LinkKey> dial_key_;
  std::shared_ptr<LinkSetup> dialing_;
  std::shared_ptr<HappyEyeballs> eyeballs_;  // while connecting to candidates
  tcp::endpoint dialed_;                     // the endpoint a plain Connect tries now
  ConnectionRequests requests_;              // raised as ConnectionRequest, its handler running

  // While connected: a flush_soon is due, a wait for room is in flight, and the bytes that
  // were left in the outbox when the system last took less than all.
  bool flush_due_ = false;
  bool waiting_for_room_ = false;
  std::size_t left_unsent_ = 0;

  Utf8StreamDecoder decoder_;
  String received_;
  Utf16StreamEncoder encoder_;
};

}  // namespace plx
