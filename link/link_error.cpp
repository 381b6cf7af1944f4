/*
 * Gives the failures of a secure link their category and short texts, so that they can travel as
 * std::error_code.
 */
#include "link/link_error.h"

#include <string>

namespace plx {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "secure link"; }
  std::string message(int value) const override {
    switch (static_cast<LinkError>(value)) {
      case LinkError::no_key:
        return "no key";
      case LinkError::handshake_failed:
        return "handshake failed";
      case LinkError::broken_record:
        return "broken record";
    }
    return "unknown";
  }
};

}  // namespace

const std::error_category& link_error_category() {
  // Categories compare by address, so all codes must refer to this one instance.
  static const Category category;
  return category;
}

}  // namespace plx
