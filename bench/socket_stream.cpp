/*
 * Drives a TcpSocket by its events on each side: the forked peer listens and answers from
 * DataArrival, while the parent connects, sends and stops its loop once the last answer is in. The
 * handlers share locals by reference, and kLimit bounds both loops. The sender's socket is
 * destroyed before succeeded() is asked, because the peer exits with 0 only after its Close event.
 */
#include "bench/socket_stream.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <asio/io_context.hpp>

#include "bench/peer_process.h"
#include "components/tcp_socket.h"
#include "platform/text.h"

namespace plx::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLimit{60};

// A TcpSocket listening on a port of 127.0.0.1 the system picks, accepting the first request.
struct Listener {
  asio::io_context io;
  std::unique_ptr<TcpSocket> socket;

  explicit Listener(WinsockEvents events) {
    // The socket gives up listening to become the connection, so one request is served. The
    // handler keeps `this`, so a Listener must stay where it was built.
    events.ConnectionRequest = [this](std::int32_t id) {
      socket->Close();
      socket->Accept(id);
    };
    socket = std::make_unique<TcpSocket>(io, std::move(events));
    socket->set_LocalPort(0);
    socket->Listen();
  }
};

}  // namespace

double socket_stream_seconds(const String& text, std::size_t count, Sending sending) {
  // Progress is checked in UTF-8 bytes and in UTF-16 units, which differ outside ASCII: three
  // copies of "é" are 6 bytes but 3 units. The peer succeeds when both totals match.
  const std::size_t text_bytes = to_utf8(text).size();
  const std::size_t total_bytes = text_bytes * count;
  const std::size_t total_units = text.size() * count;
  PeerProcess peer([&](const auto& report_port) {
    std::size_t bytes = 0;
    std::size_t units = 0;
    std::size_t next_answer = kAnswerEvery;
    bool ended = false;
    WinsockEvents events;
    // The handlers are built before the Listener they use and reach it through `self`, which is
    // set before the loop runs.
    Listener* self = nullptr;
    events.DataArrival = [&](std::int32_t n) {
      bytes += static_cast<std::size_t>(n);
      units += self->socket->GetData().size();
      for (; bytes >= next_answer; next_answer += kAnswerEvery) self->socket->SendData(u"k");
      if (bytes == total_bytes) self->socket->SendData(u"d");
    };
    events.Close = [&] {
      ended = true;
      self->io.stop();
    };
    events.Error = [&](SocketError&) { self->io.stop(); };
    Listener listener(std::move(events));
    self = &listener;
    report_port(listener.socket->LocalPort());
    listener.io.run_for(kLimit);
    return ended && bytes == total_bytes && units == total_units ? 0 : 1;
  });

  // Created after the fork, so the child inherits neither this loop nor its descriptors.
  asio::io_context io;
  std::unique_ptr<TcpSocket> socket;
  Clock::time_point start, end;
  std::size_t sent_texts = 0;
  std::size_t answered_bytes = 0;
  bool done = false;
  // When windowed with 1 KiB texts, the first call queues 512 of them and each 'k' then makes room
  // for 128 more. With all_at_once the first call queues every text and later calls do nothing.
  const auto fill = [&] {
    while (sent_texts < count && (sending == Sending::all_at_once ||
                                  sent_texts * text_bytes - answered_bytes < kWindow)) {
      socket->SendData(text);
      ++sent_texts;
    }
  };
  WinsockEvents events;
  events.Connect = [&] {
    start = Clock::now();
    fill();
  };
  events.DataArrival = [&](std::int32_t) {
    for (char16_t c : socket->GetData()) {
      if (c == u'k') answered_bytes += kAnswerEvery;
      if (c == u'd') {
        end = Clock::now();
        done = true;
        io.stop();
      }
    }
    fill();
  };
  events.Error = [&](SocketError&) { io.stop(); };
  // Texts queued all at once must fit under the limit together; when windowed the maximum is taken
  // with 0, so the default stands.
  const auto send_limit = std::make_shared<const std::size_t>(
      std::max(kDefaultSendLimit, sending == Sending::all_at_once ? total_bytes : 0));
  socket =
      std::make_unique<TcpSocket>(io, std::move(events), nullptr, TcpSocket::Link{}, send_limit);
  socket->set_RemoteHost(u"127.0.0.1");
  socket->set_RemotePort(peer.port());
  socket->Connect();
  io.run_for(kLimit);
  socket.reset();
  if (!done || !peer.succeeded()) throw std::runtime_error("the socket stream failed");
  return std::chrono::duration<double>(end - start).count();
}

double socket_round_trip_seconds(const String& text, std::size_t count) {
  PeerProcess peer([&](const auto& report_port) {
    bool ended = false;
    WinsockEvents events;
    Listener* self = nullptr;
    events.DataArrival = [&](std::int32_t) { self->socket->SendData(self->socket->GetData()); };
    events.Close = [&] {
      ended = true;
      self->io.stop();
    };
    events.Error = [&](SocketError&) { self->io.stop(); };
    Listener listener(std::move(events));
    self = &listener;
    report_port(listener.socket->LocalPort());
    listener.io.run_for(kLimit);
    return ended ? 0 : 1;
  });

  asio::io_context io;
  std::unique_ptr<TcpSocket> socket;
  Clock::time_point start, end;
  std::size_t trips = 0;
  std::size_t units = 0;
  WinsockEvents events;
  events.Connect = [&] {
    start = Clock::now();
    socket->SendData(text);
  };
  events.DataArrival = [&](std::int32_t) {
    // An echo can come back in pieces: for 10 units arriving as 4 and 6, the first event returns
    // early, and the second completes the trip and brings units back to 0.
    units += socket->GetData().size();
    if (units < text.size()) return;
    units -= text.size();
    if (++trips < count) return socket->SendData(text);
    end = Clock::now();
    io.stop();
  };
  events.Error = [&](SocketError&) { io.stop(); };
  socket = std::make_unique<TcpSocket>(io, std::move(events));
  socket->set_RemoteHost(u"127.0.0.1");
  socket->set_RemotePort(peer.port());
  socket->Connect();
  io.run_for(kLimit);
  socket.reset();
  if (trips != count || !peer.succeeded()) throw std::runtime_error("the socket echo failed");
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace plx::bench
