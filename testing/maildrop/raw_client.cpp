/*
 * Speaks to the drop over one socket, with TLS layered on it from the start or later. Both send()
 * and read_some() choose the layer by tls_, and everything received passes through read_some().
 * Bytes read beyond what was asked for wait in pending_, from which line() cuts its lines;
 * reply(), pop() and pop_body() are built on line(), so replies that arrive together are still
 * handed out one by one.
 */
#include "testing/maildrop/raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

#include <asio/connect.hpp>
#include <asio/write.hpp>

namespace plx::maildrop::test {

RawClient::RawClient(const std::string& address, std::uint16_t port, bool implicit_tls,
                     const std::string& ca_pem, const std::string& verify_name) {
  stream_.next_layer().connect({asio::ip::make_address(address), port});
  set_up(implicit_tls, ca_pem, verify_name);
}

RawClient::RawClient(const From& from, const std::string& address, std::uint16_t port,
                     bool implicit_tls, const std::string& ca_pem, const std::string& verify_name) {
  asio::ip::tcp::socket& socket = stream_.next_layer();
  const asio::ip::tcp::endpoint to(asio::ip::make_address(address), port);
  // The socket must be open before it can be bound, and bound before it connects; port 0 leaves
  // the source port to the system.
  socket.open(to.protocol());
  socket.bind({asio::ip::make_address(from.address), 0});
  socket.connect(to);
  set_up(implicit_tls, ca_pem, verify_name);
}

void RawClient::set_up(bool implicit_tls, const std::string& ca_pem,
                       const std::string& verify_name) {
  timeval limit{10, 0};
  ::setsockopt(stream_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(stream_.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (implicit_tls) start_tls(ca_pem, verify_name);
}

void RawClient::start_tls(const std::string& ca_pem, const std::string& verify_name) {
  tls_context_.add_certificate_authority(asio::buffer(ca_pem));
  stream_.set_verify_mode(asio::ssl::verify_peer);
  stream_.set_verify_callback(asio::ssl::host_name_verification(verify_name));
  stream_.handshake(asio::ssl::stream_base::client);
  // Set only after the handshake, which throws on failure; from here on reads and writes are
  // encrypted.
  tls_ = true;
}

void RawClient::send(std::string_view bytes) {
  if (tls_) {
    asio::write(stream_, asio::buffer(bytes.data(), bytes.size()));
  } else {
    asio::write(stream_.next_layer(), asio::buffer(bytes.data(), bytes.size()));
  }
}

std::size_t RawClient::read_some(char* data, std::size_t size) {
  asio::error_code ec;
  const std::size_t n = tls_ ? stream_.read_some(asio::buffer(data, size), ec)
                             : stream_.next_layer().read_some(asio::buffer(data, size), ec);
  // These three errors count as the end of the stream, not as failures; others throw.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
      ec == asio::error::connection_reset) {
    eof_ = true;
    // Over TLS, asio reports plain eof only after the peer's close_notify, so another ending means
    // it never came.
    truncated_ = tls_ && ec != asio::error::eof;
    return 0;
  }
  if (ec) throw std::runtime_error("read: " + ec.message());
  return n;
}

std::string RawClient::line() {
  for (;;) {
    const std::size_t lf = pending_.find("\r\n");
    if (lf != std::string::npos) {
      std::string text = pending_.substr(0, lf);
      pending_.erase(0, lf + 2);
      return text;
    }
    if (eof_) return "<closed>";
    char chunk[16 * 1024];
    const std::size_t n = read_some(chunk, sizeof chunk);
    pending_.append(chunk, n);
  }
}

// Blocks until the drop sends something or closes. Bytes that arrive are kept for line().
bool RawClient::closed() {
  if (!pending_.empty()) return false;
  char chunk[256];
  while (!eof_) {
    const std::size_t n = read_some(chunk, sizeof chunk);
    if (n > 0) {
      pending_.append(chunk, n);
      return false;
    }
  }
  return true;
}

bool RawClient::answered() {
  if (!pending_.empty() || eof_) return true;
  pollfd watch{stream_.next_layer().native_handle(), POLLIN, 0};
  // A timeout of 0 makes poll return at once.
  return ::poll(&watch, 1, 0) > 0;
}

std::string RawClient::reply() {
  std::string out;
  for (;;) {
    const std::string l = line();
    out += (out.empty() ? "" : "\n") + l;
    // A '-' after the three-digit code means more lines follow: "250-a" goes on, "250 b" ends the
    // reply. "<closed>" has no '-' there, so a lost connection ends the loop too.
    if (l.size() < 4 || l[3] != '-') return out;
  }
}

std::string RawClient::smtp(std::string_view command) {
  send(std::string(command) + "\r\n");
  return reply();
}

std::string RawClient::pop(std::string_view command) {
  send(std::string(command) + "\r\n");
  return line();
}

std::string RawClient::pop_body() {
  std::string out;
  for (;;) {
    const std::string l = line();
    // A connection that closes early also ends the body, and the lines so far are returned as if
    // complete.
    if (l == "." || l == "<closed>") return out;
    out += (l.rfind('.', 0) == 0 ? l.substr(1) : l) + "\r\n";
  }
}

// Stuffing doubles a '.' that begins a line, so ".a" is sent as "..a" and the drop does not take a
// lone "." for the end. A refusal at any step returns before the message is sent.
std::string deliver(RawClient& smtp, const std::string& to, const std::string& message) {
  std::string stuffed;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find("\r\n", start);
    end = end == std::string::npos ? message.size() : end + 2;
    if (message[start] == '.') stuffed += '.';
    stuffed.append(message, start, end - start);
    start = end;
  }
  if (smtp.smtp("MAIL FROM:<alice@test>").rfind("250", 0) != 0) return "MAIL refused";
  const std::string rcpt = smtp.smtp("RCPT TO:<" + to + ">");
  if (rcpt.rfind("250", 0) != 0) return rcpt;
  const std::string data = smtp.smtp("DATA");
  if (data.rfind("354", 0) != 0) return data;
  // The message must be empty or end with CR LF, or this "." would not stand on a line of its own.
  smtp.send(stuffed + ".\r\n");
  return smtp.reply();
}

}  // namespace plx::maildrop::test
