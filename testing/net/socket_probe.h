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

// A TcpSocket and what it raised, in order, as words: "ConnectionRequest 1", "Connect",
// "DataArrival 5", "Error 10061", "Close"; with a LinkContext also "Link secure" or
// "Link plain" once a link is established.
class Probe {
 public:
  // `send_limit` as TcpSocket takes it.
  explicit Probe(asio::io_context& io, std::shared_ptr<LinkContext> link = nullptr,
                 std::shared_ptr<const std::size_t> send_limit = nullptr);
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool raised(const std::string& event) const;
  // Listens on a port the system picks, accepting each request on this socket (Close, then
  // Accept); returns the port.
  std::uint16_t listen_and_accept();
  void connect(std::uint16_t port, const String& host = u"127.0.0.1");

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
  std::unique_ptr<TcpSocket> socket;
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
