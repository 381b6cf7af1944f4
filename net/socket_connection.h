// One established TCP connection and its buffers. The socket component and every operation in
// flight on it hold it by shared_ptr, so that no operation outlives what it reads or writes.
// When the socket component lets go of it with output still queued, it finishes on its own.
// On a secure link `tls` sits between the buffers and the system: `outbox` and `read_buffer`
// hold the bytes of the wire, the socket component encrypts into and decrypts out of them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "link/secure_channel.h"
#include "net/send_queue.h"

namespace plx {

class SocketConnection : public std::enable_shared_from_this<SocketConnection> {
 public:
  explicit SocketConnection(asio::ip::tcp::socket s) : socket(std::move(s)) {}

  // Output is written straight onto the end of `outbox`, also while a write is in flight: a
  // write takes the blocks at its front, and what it did not take (the rest of a block, the
  // texts added meanwhile) goes in the next one. These serve the writes of the link's set-up
  // and of finish(); the socket component writes the outbox in its own way.
  bool sending() const { return writing_; }
  // True when a write has to be started for what is in `outbox`: none is in flight.
  bool start_writing();
  // Records `bytes` of the write in flight as written; true while more is to be written.
  bool wrote(std::size_t bytes);
  // What the next write hands to the system.
  SendQueue::Front unwritten() const { return outbox.front(); }
  // Appends what a channel call left in `wire_out` to `outbox`.
  void queue_wire_out();

  // Kept by whoever starts a read: true from its start until its completion runs.
  bool reading = false;

  // Takes over a connection whose owner has closed it with output still queued: sends the
  // rest, closes the sending side, then closes the connection once the peer has closed its end
  // too, or after `limit`. Whatever the peer still sends is discarded; nothing is raised.
  // From then on the owner's read completion hands its result to on_read; its other
  // completions do nothing.
  void finish(std::chrono::milliseconds limit, bool peer_closed);
  bool finishing() const { return finishing_; }
  void on_read(const std::error_code& ec);

  asio::ip::tcp::socket socket;
  std::array<char, 64 * 1024> read_buffer;
  SendQueue outbox;

  // Set for a secure link once its handshake is done.
  std::unique_ptr<SecureChannel> tls;
  // What the peer sent, in plain text, before the socket component took the connection.
  std::string arrived;
  // The socket component's scratch for plain text to encrypt and decrypted text, and what the
  // channel gives back to be sent, on its way to the outbox.
  std::string plain_out;
  std::string plain_in;
  std::string wire_out;

 private:
  void on_written(const std::error_code& ec, std::size_t bytes);
  void write_rest();
  void read_rest();
  void close_now();

  bool writing_ = false;
  bool finishing_ = false;
  bool peer_closed_ = false;
  std::optional<asio::steady_timer> deadline_;
};

}  // namespace plx
