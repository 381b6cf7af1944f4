/*
 * Fills the list that next() walks, from a numeric host or a resolver's answer, and rewinds to its
 * start; a host that is not numeric or a failed lookup leaves the earlier list and position
 * untouched.
 */
#include "net/remote_endpoints.h"

#include <asio/error.hpp>

namespace plx {

bool RemoteEndpoints::use_numeric(const std::string& host, std::uint16_t port) {
  std::error_code not_numeric;
  const auto address = asio::ip::make_address(host, not_numeric);
  if (not_numeric) return false;
  endpoints_ = {tcp::endpoint(address, port)};
  next_ = 0;
  return true;
}

std::error_code RemoteEndpoints::resolved(const std::error_code& ec,
                                          const tcp::resolver::results_type& results) {
  if (ec) return ec;
  if (results.empty()) return asio::error::host_not_found;
  endpoints_.clear();
  for (const auto& entry : results) endpoints_.push_back(entry.endpoint());
  next_ = 0;
  return {};
}

}  // namespace plx
