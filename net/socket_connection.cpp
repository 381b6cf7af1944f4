/*
 * Brings a connection to its end once its owner has let go: a chain of writes empties the outbox,
 * a chain of reads waits for the peer's end, and each completion starts the next step or closes.
 * The deadline closes the socket if the chains take too long.
 */
#include "net/socket_connection.h"

namespace plx {

void SocketConnection::finish(std::chrono::milliseconds limit, bool peer_closed) {
  finishing_ = true;
  peer_closed_ = peer_closed;
  deadline_.emplace(socket.get_executor());
  deadline_->expires_after(limit);
  // close_now() cancels this timer, which then completes with an error and does nothing more.
  deadline_->async_wait([self = shared_from_this()](const std::error_code& ec) {
    if (!ec) self->close_now();
  });
  if (start_writing()) write_rest();
  if (!reading && !peer_closed_) read_rest();  // to see the peer's end
}

bool SocketConnection::start_writing() {
  if (writing_ || outbox.empty()) return false;
  writing_ = true;
  return true;
}

bool SocketConnection::wrote(std::size_t bytes) {
  outbox.consume(bytes);
  // Stays true between partial writes, so start_writing() cannot start a second one: of 100 bytes
  // with 60 taken, 40 remain and the caller must write again.
  writing_ = !outbox.empty();
  return writing_;
}

void SocketConnection::queue_wire_out() {
  outbox.append(wire_out);
  wire_out.clear();
}

void SocketConnection::on_written(const std::error_code& ec, std::size_t bytes) {
  if (ec) return close_now();
  if (wrote(bytes)) return write_rest();
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  if (peer_closed_) close_now();
}

void SocketConnection::on_read(const std::error_code& ec) {
  if (!ec) return read_rest();
  peer_closed_ = true;  // its end, or a failure: either way nothing more comes
  // While output is still going out, the close is left to on_written(), which looks at
  // peer_closed_ after the last byte.
  if (!sending()) close_now();
}

void SocketConnection::write_rest() {
  socket.async_write_some(
      unwritten(), [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
        self->on_written(ec, bytes);
      });
}

void SocketConnection::read_rest() {
  reading = true;
  socket.async_read_some(asio::buffer(read_buffer),
                         [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                           self->reading = false;
                           self->on_read(ec);
                         });
}

void SocketConnection::close_now() {
  std::error_code ignored;
  socket.close(ignored);
  if (deadline_) deadline_->cancel();
}

}  // namespace plx
