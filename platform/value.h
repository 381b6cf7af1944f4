// The host's scalar value types.
#pragma once

#include <cstdint>
#include <string>

namespace plx {

// Text as the host holds it: 16-bit units; lengths and positions count units, not characters.
using String = std::u16string;

// The host's Boolean: its own 16-bit type so that a Variant can tell it from a 16-bit integer.
// Conversions only ever produce True (-1) or False (0).
enum class Boolean : std::int16_t { False = 0, True = -1 };

constexpr Boolean to_Boolean(bool b) {
  return b ? Boolean::True : Boolean::False;
}

}  // namespace plx
