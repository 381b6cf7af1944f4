// Test peers for the socket component: a TcpSocket that logs its events, and a plain asio
// connection. Both only ever use 127.0.0.1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "components/tcp_socket.h"

namespace plx::test {

// What a socket component raised, in order, as words: "ConnectionRequest 1", "Connect",
// "DataArrival 5", "Error 10061", "Close"; with a LinkContext also "Link secure" or
// "Link plain" once a link is established. The part of a probe that does not depend on the
// socket's own type.
class ProbeRecord {
 public:
  ProbeRecord() = default;
  ProbeRecord(const ProbeRecord&) = delete;
  ProbeRecord& operator=(const ProbeRecord&) = delete;

  bool raised(const std::string& event) const;

  std::vector<std::string> log;
  SocketError last_error;
  // Run on ConnectionRequest; unset, the request is left alone.
  std::function<void(std::int32_t requestID)> on_request;
  // Run on DataArrival; unset, GetData appends to `text`.
  std::function<void(std::int32_t bytesTotal)> on_data;
  // Run after each event has been logged and handled as above.
  std::function<void(const std::string& event)> after_event;
  String text;
  std::int64_t bytes_arrived = 0;

 protected:
  // The events that record here; DataArrival takes the data from `*watched`.
  WinsockEvents events(Winsock* const* watched);
  // What a link's establishment is told to.
  std::function<void(bool secure)> link_told();
};

// A socket of type `Socket` (TcpSocket, the Qt socket) and what it raised.
template <class Socket>
class SocketProbe : public ProbeRecord {
 public:
  // Makes the socket from the probe's events and what tells it of an established link.
  using MakeSocket = std::function<std::unique_ptr<Socket>(
      WinsockEvents events, std::function<void(bool secure)> established)>;

  explicit SocketProbe(const MakeSocket& make) {
    socket = make(events(&watched_), link_told());
    watched_ = socket.get();
  }

  // Listens on a port the system picks, accepting each request on this socket (Close, then
  // Accept); returns the port.
  std::uint16_t listen_and_accept() {
    on_request = [this](std::int32_t id) {
      socket->Close();
      socket->Accept(id);
    };
    socket->set_LocalPort(0);
    socket->Listen();
    return socket->LocalPort();
  }
  void connect(std::uint16_t port, const String& host = u"127.0.0.1") {
    socket->set_RemoteHost(host);
    socket->set_RemotePort(port);
    socket->Connect();
  }

  std::unique_ptr<Socket> socket;

 private:
  Winsock* watched_ = nullptr;  // socket's, for the events; it may reset `socket` inside one
};

// A TcpSocket on `io`; `send_limit` as TcpSocket takes it.
class Probe : public SocketProbe<TcpSocket> {
 public:
  explicit Probe(asio::io_context& io, std::shared_ptr<LinkContext> link = nullptr,
                 std::shared_ptr<const std::size_t> send_limit = nullptr);
};

// A plain connection to 127.0.0.1:port, driven on the test's loop.
class RawPeer {
 public:
  // Connected when it returns.
  RawPeer(asio::io_context& io, std::uint16_t port);

  // Writes at once; blocks, so keep it small.
  void write(std::string_view bytes);
  // Reads into `received` until the end of the stream or a failure, which set `ended`.
  void start_reading();
  // Closes with SO_LINGER 0, so that the other end sees a reset.
  void reset();

  asio::ip::tcp::socket socket;
  std::string received;
  bool ended = false;

 private:
  std::array<char, 4096> buffer_;
};

// A port of 127.0.0.1 where nothing listens for as long as this lives: connections to it are
// refused.
class RefusingPort {
 public:
  explicit RefusingPort(asio::io_context& io);
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  asio::ip::tcp::socket socket_;
};

asio::ip::tcp::endpoint loopback(std::uint16_t port);

}  // namespace plx::test
