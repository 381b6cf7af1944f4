// The connection requests that a listening socket raises: each is pending under its id while
// its ConnectionRequest handler runs, until Accept takes its connection or the handler ends.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>

#include "net/socket_connection.h"

namespace plx {

// The id after `last`: 1, 2, ... up to the largest 32-bit value, then 1 again, so that an id
// is always positive and the count never overflows. Only one request is pending at a time, so
// an id met again after 2^31 requests cannot be mistaken for a pending one.
constexpr std::int32_t next_request_id(std::int32_t last) {
  return last <= 0 || last == std::numeric_limits<std::int32_t>::max() ? 1 : last + 1;
}

class ConnectionRequests {
 public:
  // Files `connection` as pending under the next id, which it returns.
  std::int32_t add(std::shared_ptr<SocketConnection> connection) {
    last_id_ = next_request_id(last_id_);
    pending_.emplace(last_id_, std::move(connection));
    return last_id_;
  }

  // The connection of `id`, no longer pending; null when `id` is not pending.
  std::shared_ptr<SocketConnection> take(std::int32_t id) {
    const auto request = pending_.find(id);
    if (request == pending_.end()) return nullptr;
    std::shared_ptr<SocketConnection> connection = std::move(request->second);
    pending_.erase(request);
    return connection;
  }

  // Ends `id` once its handler has returned: a connection nobody took is let go of, which
  // closes it. True when it was still pending.
  bool end(std::int32_t id) { return pending_.erase(id) != 0; }

 private:
  std::map<std::int32_t, std::shared_ptr<SocketConnection>> pending_;
  std::int32_t last_id_ = 0;
};

}  // namespace plx
