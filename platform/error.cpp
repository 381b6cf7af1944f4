/*
 * Builds errors that hold one description twice, as UTF-8 for what() and as given.
 */
#include "platform/error.h"

#include "platform/text.h"

namespace plx {

// The base converts `description` before the last initializer moves it away.
Error::Error(std::int32_t number, String description)
    : std::runtime_error(to_utf8(description)),
      number_(number),
      description_(std::move(description)) {}

Error overflow_error() {
  return Error(error_number::kOverflow, u"Overflow");
}

Error type_mismatch_error() {
  return Error(error_number::kTypeMismatch, u"Type mismatch");
}

}  // namespace plx
