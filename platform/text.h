// Conversion between the host's 16-bit text and UTF-8, used only at the edges (wire, mail,
// files, terminal).
#pragma once

#include <string>
#include <string_view>

#include "platform/value.h"

namespace plx {

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view text);

// Invalid or truncated sequences become U+FFFD, one for each maximal invalid subpart.
String from_utf8(std::string_view bytes);

// Decodes a byte stream that arrives in pieces: a sequence cut off at the end of one piece is
// kept and completed by the next, so a boundary never garbles a character.
class Utf8StreamDecoder {
 public:
  // Decodes `bytes` after what was kept from earlier pieces; keeps an incomplete sequence at
  // the end for the next call.
  String decode(std::string_view bytes);

  // The bytes kept back from the last call (at most three).
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

}  // namespace plx
