// Where a Connect goes: the endpoints of RemoteHost and RemotePort, tried in turn until one
// answers. A numeric host (IPv4 or IPv6 text) is its one endpoint at once; a name is resolved
// to its IPv4 addresses, in the order the name service gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace plx {

class RemoteEndpoints {
 public:
  using tcp = asio::ip::tcp;

  explicit RemoteEndpoints(asio::io_context& io) : resolver_(io) {}

  // True when `host` is a numeric address: then it is the one endpoint to try.
  bool use_numeric(const std::string& host, std::uint16_t port);

  // Starts resolving the name `host`. `handler(ec, results)` is called from the loop, also
  // after cancel() and after this object is gone: it checks that its owner is still there
  // before it hands the answer to resolved().
  template <class Handler>
  void resolve(const std::string& host, std::uint16_t port, Handler&& handler) {
    resolver_.async_resolve(tcp::v4(), host, std::to_string(port), tcp::resolver::numeric_service,
                            std::forward<Handler>(handler));
  }
  // Takes the answer of resolve(): the error to fail with, or none when there are endpoints
  // to try. An answer with no address at all is host_not_found, like a name that does not
  // exist.
  std::error_code resolved(const std::error_code& ec, const tcp::resolver::results_type& results);

  // Ends a resolve in flight: its handler finds operation_aborted.
  void cancel() { resolver_.cancel(); }

  bool has_next() const { return next_ < endpoints_.size(); }
  // The endpoint to try now; has_next() must hold.
  const tcp::endpoint& next() { return endpoints_[next_++]; }

 private:
  tcp::resolver resolver_;
  std::vector<tcp::endpoint> endpoints_;
  std::size_t next_ = 0;
};

}  // namespace plx
