// A small blocking client for the tests: one connection to the drop, plain or TLS, that sends
// text and reads replies line by line. Every read gives up after ten seconds, so that a drop
// that does not answer fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

namespace plx::maildrop::test {

class RawClient {
 public:
  // The address a client connects from, another than the system would pick.
  struct From {
    std::string address;
  };

  // Connects to address:port; with `implicit_tls` the handshake comes first, verified against
  // `ca_pem` for `verify_name`.
  RawClient(const std::string& address, std::uint16_t port, bool implicit_tls = false,
            const std::string& ca_pem = "", const std::string& verify_name = "127.0.0.1");
  // The same from `from` (127.0.0.2, say).
  RawClient(const From& from, const std::string& address, std::uint16_t port,
            bool implicit_tls = false, const std::string& ca_pem = "",
            const std::string& verify_name = "127.0.0.1");

  void send(std::string_view bytes);
  // One line without its CR LF; "<closed>" once the drop has closed and nothing is left.
  std::string line();
  // A whole SMTP reply: its lines joined by "\n", without line ends.
  std::string reply();
  // Sends `command` with CR LF and returns the SMTP reply.
  std::string smtp(std::string_view command);
  // Sends `command` with CR LF and returns the first POP3 response line.
  std::string pop(std::string_view command);
  // The lines of a POP3 multi-line body up to the ".", each with CR LF, dot-unstuffed.
  std::string pop_body();
  // The TLS handshake on the open connection (after STARTTLS or STLS). Throws on failure.
  void start_tls(const std::string& ca_pem, const std::string& verify_name = "127.0.0.1");
  // True when the drop has closed the connection (reads end of stream).
  bool closed();
  // True when bytes from the drop wait to be read or it has closed; does not wait itself.
  bool answered();
  // True when a TLS connection ended without the drop's close_notify.
  bool truncated() const { return truncated_; }

 private:
  // Every read and write gives up after ten seconds; then the handshake, with `implicit_tls`.
  void set_up(bool implicit_tls, const std::string& ca_pem, const std::string& verify_name);
  std::size_t read_some(char* data, std::size_t size);

  asio::io_context io_;
  asio::ssl::context tls_context_{asio::ssl::context::tls_client};
  asio::ssl::stream<asio::ip::tcp::socket> stream_{io_, tls_context_};
  bool tls_ = false;
  bool eof_ = false;
  bool truncated_ = false;
  std::string pending_;
};

// Sends one message from alice@test to `to` over SMTP, stuffing it; returns the reply to the
// end of DATA.
std::string deliver(RawClient& smtp, const std::string& to, const std::string& message);

}  // namespace plx::maildrop::test
