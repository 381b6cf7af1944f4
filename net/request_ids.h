// The ids of the connection requests that a listening socket raises.
#pragma once

#include <cstdint>
#include <limits>

namespace plx {

// The id after `last`: 1, 2, ... up to the largest 32-bit value, then 1 again, so that an id
// is always positive and the count never overflows. Only one request is pending at a time, so
// an id met again after 2^31 requests cannot be mistaken for a pending one.
constexpr std::int32_t next_request_id(std::int32_t last) {
  return last <= 0 || last == std::numeric_limits<std::int32_t>::max() ? 1 : last + 1;
}

}  // namespace plx
