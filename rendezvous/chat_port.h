#pragma once

#include <cstdint>

namespace plx {

// The TCP port on which the caller listens and to which the callee connects.
inline constexpr std::int32_t kChatPort = 4900;

}  // namespace plx
