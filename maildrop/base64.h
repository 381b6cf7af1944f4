// Base64 (RFC 4648, with padding) for the SASL exchanges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plx::maildrop {

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not canonical base64 (wrong length, a stray character or padding).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace plx::maildrop
