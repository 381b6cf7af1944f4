// Bytes decoded as they arrive in pieces give what decoding them at once gives, wherever the
// pieces are cut; what comes out is well-formed text.
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/text.h"

namespace {

// Every cut into two pieces of inputs up to this size; longer ones get a cut every 61 bytes.
constexpr std::size_t kEveryCutUpTo = 512;

plx::String in_pieces(std::string_view bytes, std::size_t piece) {
  plx::Utf8StreamDecoder decoder;
  plx::String out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    decoder.decode(bytes.substr(at, piece), out);
    plx::fuzz::check(decoder.pending().size() <= 3, "at most three bytes kept");
  }
  return out + plx::from_utf8(decoder.pending());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const plx::String whole = plx::from_utf8(bytes);
  const std::size_t step = size <= kEveryCutUpTo ? 1 : 61;
  for (std::size_t cut = 0; cut <= size; cut += step) {
    plx::Utf8StreamDecoder decoder;
    plx::String out;
    decoder.decode(bytes.substr(0, cut), out);
    decoder.decode(bytes.substr(cut), out);
    out += plx::from_utf8(decoder.pending());
    plx::fuzz::check(out == whole, "two pieces to decode as the whole");
  }
  for (std::size_t piece : {1, 2, 3, 5, 16, 17}) {
    plx::fuzz::check(in_pieces(bytes, piece) == whole, "small pieces to decode as the whole");
  }
  // Decoded text never holds a lone surrogate, so it goes back to UTF-8 and returns unchanged.
  plx::fuzz::check(plx::from_utf8(plx::to_utf8(whole)) == whole, "decoded text to round-trip");
  return 0;
}
