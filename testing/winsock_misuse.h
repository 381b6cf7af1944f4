// The calls that every socket component refuses (platform/winsock.h), as one table of cases,
// run against the real socket and against its fake so that both refuse alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/value.h"
#include "platform/winsock.h"

namespace plx::testing {

struct WinsockMisuse {
  const char* name;
  std::int16_t state;  // the State the socket is brought to first: 0, 2, 7, 8 or 9
  std::function<void(Winsock&)> call;
  std::int32_t number;
  String description;
};

// The send limit of the sockets that run the table.
inline constexpr std::size_t kMisuseSendLimit = 4096;

std::span<const WinsockMisuse> winsock_misuses();

}  // namespace plx::testing
