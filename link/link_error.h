// Failures of a secure link, as error codes that the socket's error table maps to its numbers
// and texts (net/socket_error.h).
#pragma once

#include <system_error>

namespace plx {

enum class LinkError {
  no_key = 1,        // a secure link is required and the invitation carried no key
  handshake_failed,  // the other side did not complete the handshake on the key
  broken_record,     // a record of an established link failed its check
};

const std::error_category& link_error_category();

inline std::error_code make_error_code(LinkError e) {
  return {static_cast<int>(e), link_error_category()};
}

}  // namespace plx

template <>
struct std::is_error_code_enum<plx::LinkError> : std::true_type {};
