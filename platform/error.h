// The one exception type: a failing call, conversion or member access throws it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/value.h"

namespace plx {

class Error : public std::runtime_error {
 public:
  Error(std::int32_t number, String description);

  std::int32_t number() const { return number_; }
  const String& description() const { return description_; }

 private:
  std::int32_t number_;
  String description_;
};

// The host's error numbers that this code raises itself.
namespace error_number {
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kNotSupported = 438;  // no such member, or not in that form
inline constexpr std::int32_t kWrongArguments = 450;
}  // namespace error_number

Error overflow_error();       // 6 "Overflow"
Error type_mismatch_error();  // 13 "Type mismatch"

}  // namespace plx
