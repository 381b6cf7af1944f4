/*
 * Gives socket tests their two ends: a recorder that turns socket and link events into a log of
 * strings, and raw asio peers that bypass the socket under test. Nothing here runs the io_context,
 * so asynchronous reads progress only while the test runs it.
 */
#include "testing/net/socket_probe.h"

#include <algorithm>

#include <asio/write.hpp>

namespace plx::test {

asio::ip::tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::address_v4::loopback(), port};
}

// The lambda refers to the constructor's parameters and moves from them, so it may be called only
// once, during the construction of the base. Without a link, the established callback is dropped.
Probe::Probe(asio::io_context& io, std::shared_ptr<LinkContext> link,
             std::shared_ptr<const std::size_t> send_limit)
    : SocketProbe([&](WinsockEvents events, std::function<void(bool)> established) {
        TcpSocket::Link with_link;
        if (link) {
          with_link.context = std::move(link);
          with_link.established = std::move(established);
        }
        return std::make_unique<TcpSocket>(io, std::move(events), nullptr, std::move(with_link),
                                           std::move(send_limit));
      }) {}

// `watched` points to the caller's pointer because the events are made before the socket is; it is
// read only when data arrives. The log entry comes first, then the handler, then after_event,
// which thus sees both results.
WinsockEvents ProbeRecord::events(Winsock* const* watched) {
  auto record = [this](const std::string& event, const std::function<void()>& handle) {
    log.push_back(event);
    if (handle) handle();
    if (after_event) after_event(event);
  };
  WinsockEvents events;
  events.ConnectionRequest = [this, record](std::int32_t id) {
    record("ConnectionRequest " + std::to_string(id), [&] {
      if (on_request) on_request(id);
    });
  };
  events.Connect = [record] { record("Connect", nullptr); };
  events.DataArrival = [this, record, watched](std::int32_t bytes) {
    record("DataArrival " + std::to_string(bytes), [&] {
      bytes_arrived += bytes;
      if (on_data) {
        on_data(bytes);
      } else {
        text += (*watched)->GetData();
      }
    });
  };
  events.Error = [this, record](SocketError& error) {
    record("Error " + std::to_string(error.Number), [&] { last_error = error; });
  };
  events.Close = [record] { record("Close", nullptr); };
  return events;
}

std::function<void(bool secure)> ProbeRecord::link_told() {
  return [this](bool secure) {
    log.push_back(secure ? "Link secure" : "Link plain");
    if (after_event) after_event(log.back());
  };
}

bool ProbeRecord::raised(const std::string& event) const {
  return std::find(log.begin(), log.end(), event) != log.end();
}

RawPeer::RawPeer(asio::io_context& io, std::uint16_t port) : socket(io) {
  socket.connect(loopback(port));
}

void RawPeer::write(std::string_view bytes) {
  asio::write(socket, asio::buffer(bytes));
}

// Each completion starts the next read, so one read at a time uses the buffer. Bytes are kept
// before the error is checked. The peer must outlive a pending read.
void RawPeer::start_reading() {
  socket.async_read_some(asio::buffer(buffer_), [this](const std::error_code& ec, std::size_t n) {
    received.append(buffer_.data(), n);
    if (ec) {
      ended = true;
      return;
    }
    start_reading();
  });
}

// With a linger time of zero, closing sends a reset and discards unsent data.
void RawPeer::reset() {
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

// Port 0 lets the system choose a free port, which stays reserved while this object lives.
RefusingPort::RefusingPort(asio::io_context& io) : socket_(io) {
  socket_.open(asio::ip::tcp::v4());
  socket_.bind(loopback(0));  // bound, never listening
}

}  // namespace plx::test
