// Connecting to a listener that can be reached at several places (the candidates of an
// invitation's key line) as RFC 8305 has it: IPv6 first, the families taking turns, each next
// attempt 250 ms after the one before (at once when that one failed), each attempt a TCP
// connection and then the secure link's handshake on the invitation's key. The first whose
// handshake succeeds wins and every other attempt is closed; a place where someone else
// listens fails its handshake and is harmless.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "link/link_key.h"
#include "net/link_setup.h"
#include "net/socket_connection.h"

namespace plx {

class HappyEyeballs : public std::enable_shared_from_this<HappyEyeballs> {
 public:
  using tcp = asio::ip::tcp;
  static constexpr std::chrono::milliseconds kAttemptDelay{250};
  // All attempts together: a place that never answers is given up after this, not after the
  // system's own time-out of minutes.
  static constexpr std::chrono::seconds kDeadline{30};

  struct Attempt {
    tcp::endpoint endpoint;
    std::error_code error;  // none for the winner
  };
  // `winner` is the established secure connection, or null when every attempt failed; then
  // `error` is the failure to report. `attempts` lists every place tried, in the order tried.
  using Done = std::function<void(std::shared_ptr<SocketConnection> winner,
                                  const std::vector<Attempt>& attempts, std::error_code error)>;

  // `done` is called once, from the loop, unless cancel() comes first.
  static std::shared_ptr<HappyEyeballs> start(asio::io_context& io,
                                              std::vector<tcp::endpoint> endpoints,
                                              std::shared_ptr<const LinkKey> key, Done done);
  void cancel();

  // RFC 8305's order: IPv6 first, then the families in turn, each in its given order.
  static std::vector<tcp::endpoint> interleave(const std::vector<tcp::endpoint>& endpoints);

 private:
  struct Try {
    tcp::endpoint endpoint;
    std::shared_ptr<SocketConnection> connection;  // while connecting
    std::shared_ptr<LinkSetup> setup;              // while in the handshake
    std::optional<std::error_code> failed;
  };

  HappyEyeballs(asio::io_context& io, std::vector<tcp::endpoint> endpoints,
                std::shared_ptr<const LinkKey> key, Done done);
  void next();
  void connected(std::size_t index, const std::error_code& ec);
  void handshaken(std::size_t index, LinkSetup::Outcome outcome, const std::error_code& ec);
  void failed(std::size_t index, const std::error_code& ec);
  void finish(std::shared_ptr<SocketConnection> winner, std::error_code error);
  void stop_all();

  asio::io_context& io_;
  std::vector<tcp::endpoint> endpoints_;
  std::shared_ptr<const LinkKey> key_;
  Done done_;
  std::vector<Try> tries_;
  asio::steady_timer next_timer_;
  asio::steady_timer deadline_;
  bool over_ = false;
};

}  // namespace plx
