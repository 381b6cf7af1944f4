// The transport of one mail session: a TCP connection to a server, plain or TLS (from the start,
// or upgraded), with one deadline for the step that is waited for. It moves bytes and time
// only; the dialogue classes decide what they mean.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include "mail/server_name.h"

namespace plx {

// A time-out as the transport's texts name it: "60 s", "2.5 s".
std::string seconds_text(std::chrono::milliseconds ms);

class MailTransport {
 public:
  struct Handlers {
    // The connection stands (for implicit TLS: after the handshake). `loopback`: the server's
    // address is a loopback one; `local_address` is this end's, e.g. "192.0.2.1" or "::1".
    std::function<void(bool loopback, const std::string& local_address)> connected;
    std::function<void(std::string_view bytes)> received;
    // The handshake asked for by start_tls has succeeded.
    std::function<void()> tls_started;
    // The connection has failed and is closed; `text` says how, for a status text, e.g.
    // "could not connect: Connection refused", "no answer within 60 s to MAIL FROM".
    std::function<void(const std::string& text)> failed;
  };

  // Resolves and connects at once; `tls` verifies certificates (host name included).
  // Connecting, with the handshake of implicit TLS, must end within `connect_timeout`.
  MailTransport(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls,
                const ServerName& server, std::chrono::milliseconds connect_timeout,
                Handlers handlers);
  // Closes at once unless close() came first; no handler is called any more.
  ~MailTransport();
  MailTransport(const MailTransport&) = delete;
  MailTransport& operator=(const MailTransport&) = delete;

  // Queues bytes to write, in order; they are wiped once written (or dropped).
  void write(std::string bytes);
  // Starts the TLS handshake once what was queued is written; reading waits for it. Only on a
  // plain connection that stands (after `connected`); otherwise nothing happens.
  void start_tls(std::chrono::milliseconds timeout);
  // The next answer must come within `timeout`; `what` names it for the time-out's text
  // ("the answer to RCPT TO").
  void expect(std::chrono::milliseconds timeout, const std::string& what);
  // Nothing is awaited now (an idle session): no time-out runs.
  void expect_nothing();
  // Writes what was queued (within a few seconds), then closes; no handler is called any more.
  void close();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace plx
