// Base64 (RFC 4648, with padding) of the SASL exchanges, OpenSSL's underneath.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plx {

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not canonical base64: a length that is no multiple of 4, a
// character outside the alphabet (blanks and line ends too), padding anywhere but at the end,
// or bits set below the last character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace plx
